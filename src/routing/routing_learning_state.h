#pragma once
// Internal to the routing learning: the shared record state and the small text helpers both of
// its source files use.

#include <cstdio>
#include <string>
#include <string_view>

#include "base/debug_log.h"
#include "base/ids_time.h"
#include "base/text_utf8.h"
#include "recognition_boost/recognition_boost_learner.h"
#include "routing/routing_learning.h"
#include "routing/transcript_window.h"

namespace kh {

namespace learning_detail {

// A session id as the learning log shows it: its first eight characters.
inline std::string sid8(const std::string& id) {
    return utf8::firstCodePoints(id, 8);
}
inline std::string joined(const std::vector<RecognitionBoostSegment>& segments) {
    std::string out;
    for (const auto& s : segments)
        out += s.asrText;
    return out;
}
inline std::string fixed2(double value) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", value);
    return buf;
}
inline void log(const std::string& line) {
    debugLog("[RecognitionBoost] " + line);
}
inline bool startsWith(const std::string& s, std::string_view p) {
    return s.compare(0, p.size(), p) == 0;
}

}  // namespace learning_detail

// Everything the worker thread may touch outlives the object that started it.
struct RoutingRecognitionLearning::State {
    mutable std::mutex mutex;
    std::vector<FreeRecognitionPending> free;  // oldest first
    std::map<std::string, AgentHookRecognitionPending> hook;
    std::optional<TerminalRecognitionPending> terminal;
    std::map<std::string, WallTime> dedupe;

    Clock* clock = nullptr;
    RecognitionBoostStore* store = nullptr;
    std::function<void(Millis)> sleep;
    std::function<MonoTime()> monotonic;

    WallTime now() const { return clock->now(); }

    // The sweep of the hook records, the dedupe entries and the free records; the lock is held.
    void sweepLocked() {
        const WallTime t = now();
        std::erase_if(hook, [&](const auto& e) { return e.second.createdAt < t - kPendingLifetime; });
        std::erase_if(dedupe, [&](const auto& e) { return e.second < t - kPendingLifetime; });
        std::erase_if(free, [&](const auto& r) { return r.createdAt < t - kFreeLifetime; });
        trimFreeLocked();
    }
    void trimFreeLocked() {
        if (free.size() > kFreeRecordLimit) free.erase(free.begin(), free.end() - kFreeRecordLimit);
    }
    // The terminal record's own sweep; the lock is held.
    void sweepTerminalLocked() {
        if (terminal && terminal->createdAt < now() - kPendingLifetime) {
            terminal.reset();
            learning_detail::log("transcript pending expired");
        }
    }

    bool dedupeGate(const std::string& asr, const std::string& revised) {
        std::lock_guard lock(mutex);
        sweepLocked();
        const std::string key = dedupeKey(asr, revised);
        if (dedupe.count(key)) return false;
        dedupe[key] = now();
        return true;
    }

    static void learn(const std::shared_ptr<State>& self, const std::string& id,
                      const std::vector<RecognitionBoostSegment>& segments, WallTime createdAt,
                      const std::string& revised, const std::string& sid, const std::string& source) {
        RecognitionBoostLearner::learn(
            id, segments, createdAt, revised, sid, source,
            [self](const std::string& a, const std::string& r) { return self->dedupeGate(a, r); },
            self->store);
    }

    // Polls the transcript for the prompt written after the record's size, then learns from it.
    static void learnFromTranscript(const std::shared_ptr<State>& self,
                                    const TerminalRecognitionPending& record) {
        const MonoTime deadline = self->monotonic() + kPollLimit;
        std::optional<std::string> prompt;
        std::uint64_t offset = record.transcriptSizeBefore;  // each poll goes on where the last stopped
        while (true) {
            prompt = scanTranscriptPrompt(record.transcriptPath, offset);
            if (prompt) break;
            self->sleep(kPollInterval);
            if (self->monotonic() >= deadline) break;
        }
        if (!prompt) {
            learning_detail::log("transcript skipped reason=timeout sid=" +
                                 learning_detail::sid8(record.sid) + " pid=" + std::to_string(record.pid));
            return;
        }
        learn(self, makeUuid(), record.segments, record.createdAt, *prompt, record.sid, "transcript");
    }
};

}  // namespace kh
