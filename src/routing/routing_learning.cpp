/*
 * Collects routed speech into records that wait for the prompt the user finally submits. Speech
 * for the front application goes to the free list, while speech for a session goes to a hook
 * record keyed by sid and to the terminal record. prepareForSession has to run before
 * appendSessionSegment, since a hook segment without a record is dropped. The records live in the
 * shared State, and the methods here that read or change them hold its mutex. Lookups return
 * copies, so callers can use them after the lock is released.
 */
#include "routing/routing_learning.h"

#include <QByteArray>

#include <thread>

#include "recognition_boost/recognition_boost_settings.h"
#include "routing/pty_injector.h"
#include "routing/routing_learning_state.h"
#include "usage/transcript_files.h"

namespace kh {

using namespace learning_detail;

RoutingRecognitionLearning::RoutingRecognitionLearning(Deps deps)
    : deps_(std::move(deps)), state_(std::make_shared<State>()) {
    state_->clock = deps_.clock ? deps_.clock : &Clock::instance();
    state_->store = deps_.store;
    state_->sleep = deps_.sleep ? deps_.sleep : [](Millis d) { std::this_thread::sleep_for(d); };
    state_->monotonic = deps_.monotonic ? deps_.monotonic : [] { return std::chrono::steady_clock::now(); };
    // The lambda holds its own copy of the client, so it does not depend on the injector staying
    // alive. With neither a function nor an injector, snapshotLine stays empty and must be tested
    // before a call.
    if (!deps_.snapshotLine && deps_.injector)
        deps_.snapshotLine = [client = deps_.injector->client()](std::int64_t pid) {
            return client.snapshotLine(pid);
        };
    if (!deps_.transcriptPath) deps_.transcriptPath = &RoutingRecognitionLearning::recognitionTranscriptPath;
    if (!deps_.runInBackground)
        deps_.runInBackground = [](std::function<void()> fn) { std::thread(std::move(fn)).detach(); };
}

RoutingRecognitionLearning::~RoutingRecognitionLearning() = default;

WallTime RoutingRecognitionLearning::now() const {
    return state_->now();
}

bool RoutingRecognitionLearning::learningEnabled() const {
    return RecognitionBoostSettings::enabled(deps_.settings);
}

// The key depends on both texts and their order, so swapping two different texts gives another
// key.
std::string RoutingRecognitionLearning::dedupeKey(const std::string& asr, const std::string& revised) {
    const std::string text = asr + "\n---\n" + revised;
    return QByteArray(text.data(), static_cast<qsizetype>(text.size())).toBase64().toStdString();
}

// Codex sessions have no fallback: without a recorded path the result is empty. Other sessions use
// the recorded path, then a located file, then a derived path, so they get a value even when no
// file was found.
std::optional<std::string> RoutingRecognitionLearning::recognitionTranscriptPath(const HookSession& session) {
    if (startsWith(session.id, "codex-")) {
        if (session.transcriptPath && !session.transcriptPath->empty()) return session.transcriptPath;
        return std::nullopt;
    }
    if (session.transcriptPath) return session.transcriptPath;
    if (auto found = TranscriptPath::locate(session.cwd, session.id)) return found->string();
    return TranscriptPath::derive(session.cwd, session.id).string();
}

// ---------------------------------------------------------------------------------------------
// Free records

void RoutingRecognitionLearning::appendFreeSegment(const std::string& learningText) {
    std::lock_guard lock(state_->mutex);
    state_->sweepLocked();
    const WallTime t = now();
    RecognitionBoostSegment segment{makeUuid(), learningText, t};
    auto& free = state_->free;
    // The window runs from the creation of the newest record, not from its last segment. With a
    // record made at 0 s, speech at 20 s joins it, but speech at 35 s starts a new one even though
    // only 15 s have passed since the last segment.
    if (!free.empty() && free.back().createdAt >= t - kFreeJoinWindow) {
        free.back().segments.push_back(std::move(segment));
        const std::size_t count = free.back().segments.size();
        state_->trimFreeLocked();
        log("free pending append segments=" + std::to_string(count));
        return;
    }
    free.push_back(FreeRecognitionPending{makeUuid(), {std::move(segment)}, t});
    state_->trimFreeLocked();
    log("free pending created");
}

std::vector<FreeRecognitionPending> RoutingRecognitionLearning::freeRecords() const {
    std::lock_guard lock(state_->mutex);
    return state_->free;
}

// ---------------------------------------------------------------------------------------------
// Agent-hook records

void RoutingRecognitionLearning::prepareForSession(const HookSession& session, const std::string& sid) {
    prepareAgentHookPending(session, sid);
    prepareTerminalRevision(session, sid);
}

void RoutingRecognitionLearning::appendSessionSegment(const std::string& learningText,
                                                      const HookSession& session, const std::string& sid,
                                                      const std::optional<std::string>& spanId) {
    appendAgentHookSegment(learningText, sid);
    appendTerminalSegment(learningText, session, sid, spanId);
}

void RoutingRecognitionLearning::discardSession(const std::string& sid) {
    std::lock_guard lock(state_->mutex);
    state_->hook.erase(sid);
    state_->terminal.reset();
}

void RoutingRecognitionLearning::prepareAgentHookPending(const HookSession& session, const std::string& sid) {
    std::lock_guard lock(state_->mutex);
    state_->sweepLocked();
    // An existing record is kept with its segments and creation time, so several utterances before
    // one submit add up to a single revision.
    if (state_->hook.count(sid)) {
        log("hook pending reuse sid=" + sid8(sid));
        return;
    }
    const auto target =
        startsWith(session.id, "codex-") ? AgentHookTarget::codex : AgentHookTarget::claudeCode;
    state_->hook[sid] = AgentHookRecognitionPending{makeUuid(), sid, target, {}, now()};
    log("hook pending created sid=" + sid8(sid));
}

void RoutingRecognitionLearning::appendAgentHookSegment(const std::string& text, const std::string& sid) {
    std::lock_guard lock(state_->mutex);
    auto it = state_->hook.find(sid);
    if (it == state_->hook.end()) {
        log("hook segment skipped reason=no-pending sid=" + sid8(sid));
        return;
    }
    it->second.segments.push_back(RecognitionBoostSegment{makeUuid(), text, now()});
    log("hook segment append sid=" + sid8(sid) + " segments=" + std::to_string(it->second.segments.size()));
}

std::optional<AgentHookRecognitionPending> RoutingRecognitionLearning::agentHookRecord(
    const std::string& sid) const {
    std::lock_guard lock(state_->mutex);
    auto it = state_->hook.find(sid);
    if (it == state_->hook.end()) return std::nullopt;
    return it->second;
}

// An exact key wins. Otherwise Codex ids are compared by what follows their first colon:
// "codex-a:77" gives the tail ":77" and finds the key "codex-b:77". The colon stays in the tail so
// that "codex-b:177" does not match. An id without a colon is used whole as the tail, after a
// colon. If several keys fit, the first in map order is returned.
std::optional<std::string> RoutingRecognitionLearning::matchingAgentHookPendingKey(
    const std::string& sessionId) {
    std::lock_guard lock(state_->mutex);
    if (state_->hook.count(sessionId)) return sessionId;
    if (!startsWith(sessionId, "codex-")) return std::nullopt;
    const std::size_t colon = sessionId.find(':');
    const std::string tail = ":" + (colon == std::string::npos ? sessionId : sessionId.substr(colon + 1));
    for (const auto& [key, record] : state_->hook)
        if (startsWith(key, "codex-") && key.size() >= tail.size() &&
            key.compare(key.size() - tail.size(), tail.size(), tail) == 0)
            return key;
    return std::nullopt;
}

}  // namespace kh
