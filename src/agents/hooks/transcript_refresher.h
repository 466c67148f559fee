#pragma once
// Keeps the Claude Code sessions' transcript snapshots current for the hook session store: each
// refresh reads the transcript on a worker (one after another), priced with the catalogue of the
// moment it was asked for, and hands its snapshot back on the main thread.

#include <QObject>

#include "agents/hooks/hook_session.h"
#include "base/clock.h"
#include "usage/pricing.h"
#include "usage/session_transcript_reader.h"

#include <functional>
#include <memory>
#include <string>

namespace kh {

class SerialQueue;

class TranscriptRefresher {
public:
    using Apply = std::function<void(const std::string& sessionId, TranscriptSnapshot snapshot)>;

    // `apply` runs on `context`'s thread; the refresher must not outlive `context` (it joins its
    // worker when destroyed, so an owner that destroys it first is safe).
    TranscriptRefresher(const Clock& clock, QObject* context, Apply apply);
    ~TranscriptRefresher();  // waits for the refresh under way

    // A session without a transcript path, or whose transcript cannot be read, gets no answer.
    void request(const HookSession& session, PricingCatalog pricing);
    // The session's process is gone: its cached reads are dropped.
    void invalidate(const HookSession& session);
    // New prices: every later refresh prices its transcript again.
    void repriceAll();
    // For tests: waits until queued refreshes have run (their answers still need the event loop).
    void drain();

private:
    std::shared_ptr<SessionTranscriptReader> reader_;
    QObject* context_;
    Apply apply_;
    std::unique_ptr<SerialQueue> queue_;
};

}  // namespace kh
