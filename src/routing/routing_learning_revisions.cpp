// The terminal record (Enter and the transcript), the agent hook's prompt report, the free match
// and the hand-over to the learner.

#include <algorithm>

#include "recognition_boost/recognition_boost_settings.h"
#include "routing/pty_injector.h"
#include "routing/routing_learning_state.h"

namespace kh {

using namespace learning_detail;

// ---------------------------------------------------------------------------------------------
// Terminal record

void RoutingRecognitionLearning::prepareTerminalRevision(const HookSession& session, const std::string& sid) {
    // A record is tied to one process, so a session without a pid can't have one. The checks up to
    // the snapshot return without touching the stored record.
    if (!session.pid) {
        log("transcript pending skipped reason=no-pid sid=" + sid8(sid));
        return;
    }
    const std::int64_t pid = *session.pid;
    const std::string pidText = std::to_string(pid);
    const auto path = deps_.transcriptPath(session);
    if (!path || path->empty()) {
        log("transcript pending skipped reason=no-transcript sid=" + sid8(sid) + " pid=" + pidText);
        return;
    }
    if (!deps_.snapshotLine) {
        log("transcript pending skipped reason=snapshot-failed sid=" + sid8(sid) + " pid=" + pidText +
            " error=no wrapper client");
        return;
    }
    const auto snapshot = deps_.snapshotLine(pid);
    if (!snapshot.ok()) {
        log("transcript pending skipped reason=snapshot-failed sid=" + sid8(sid) + " pid=" + pidText +
            " error=" + snapshot.error.description());
        return;
    }
    std::optional<TerminalRecognitionPending> stored;
    {
        // The record is copied out under the lock so the transcript can be read without holding
        // it. Sweeping first means an expired record is never reused.
        std::lock_guard lock(state_->mutex);
        state_->sweepTerminalLocked();
        stored = state_->terminal;
    }
    // A matching record is kept along with the segments gathered so far, so several dictations
    // into one unsent line build up one revision. It stays usable only while the transcript shows
    // no prompt past the stored size, because such a prompt means the line was already submitted.
    if (stored && stored->sid == sid && stored->pid == pid && stored->transcriptPath == *path) {
        // The file read happens outside the lock; the record is dropped only if it is still the same.
        if (!transcriptPromptAfter(*path, stored->transcriptSizeBefore)) {
            log("transcript pending reuse sid=" + sid8(sid) + " pid=" + pidText +
                " segments=" + std::to_string(stored->segments.size()));
            return;
        }
        log("transcript pending dropped reason=stale-before-reuse sid=" + sid8(sid) + " pid=" + pidText);
        std::lock_guard lock(state_->mutex);
        state_->terminal.reset();
    }
    const std::string& line = snapshot.value->line;
    // A new record needs an empty input line. Text that is already there would end up in the
    // submitted prompt without any matching segment, and the comparison would count it as a
    // revision.
    if (!line.empty()) {
        log("transcript pending skipped reason=line-not-empty sid=" + sid8(sid) + " pid=" + pidText +
            " chars=" + std::to_string(utf8::graphemeCount(line)));
        return;
    }
    // This size is the baseline for finding the prompt later: whatever the transcript gains past
    // this offset was written after the record began. With a size of 5000, polling starts at byte
    // 5000 and ignores older prompts.
    const std::uint64_t size = transcriptFileSize(*path);
    {
        std::lock_guard lock(state_->mutex);
        // There is a single terminal slot, so this replaces a record held for another session. The
        // segment list starts empty and is filled by appendTerminalSegment.
        state_->terminal = TerminalRecognitionPending{sid, pid, *path, size, {}, now()};
    }
    log("transcript pending created sid=" + sid8(sid) + " pid=" + pidText + " size=" + std::to_string(size));
}

void RoutingRecognitionLearning::appendTerminalSegment(const std::string& text, const HookSession& session,
                                                       const std::string& sid,
                                                       const std::optional<std::string>& spanId) {
    if (!session.pid) {
        log("transcript segment skipped reason=no-pid sid=" + sid8(sid));
        return;
    }
    const std::string pidText = std::to_string(*session.pid);
    // The lock is held from the check to the append, so the record can't be replaced or cleared in
    // between and the segment can't land in another session's record.
    std::lock_guard lock(state_->mutex);
    auto& record = state_->terminal;
    // prepareTerminalRevision has to run first. Without its record the text is logged as skipped
    // and not kept, since there would be no transcript offset to compare it against.
    if (!record) {
        log("transcript segment skipped reason=no-pending sid=" + sid8(sid) + " pid=" + pidText);
        return;
    }
    // Both pid and session id must agree, so that text sent to one terminal isn't learned against
    // a prompt from another.
    if (record->pid != *session.pid || record->sid != sid) {
        log("transcript segment skipped reason=pending-mismatch sid=" + sid8(sid) + " pid=" + pidText +
            " pendingSid=" + sid8(record->sid) + " pendingPid=" + std::to_string(record->pid));
        return;
    }
    record->segments.push_back(RecognitionBoostSegment{makeUuid(), text, now()});
    std::string line = "transcript segment append sid=" + sid8(sid) + " pid=" + pidText +
                       " segments=" + std::to_string(record->segments.size());
    // The span id serves only the log line; the stored segment gets its own fresh uuid.
    if (spanId) line += " spanId=" + utf8::firstCodePoints(*spanId, 8);
    log(line);
}

// Returns a copy taken under the lock, so the caller can read it freely while other calls change
// or clear the stored one.
std::optional<TerminalRecognitionPending> RoutingRecognitionLearning::terminalRecord() const {
    std::lock_guard lock(state_->mutex);
    return state_->terminal;
}

// The id test keeps a hook report for one session from dropping the record of another. The method
// locks the mutex itself, so it must be called without the lock held.
void RoutingRecognitionLearning::clearTerminalRevision(const std::string& sessionId) {
    std::lock_guard lock(state_->mutex);
    if (!state_->terminal || state_->terminal->sid != sessionId) return;
    state_->terminal.reset();
    log("transcript pending cleared by hook sid=" + sid8(sessionId));
}

// Presses Enter for the dictated line and arranges learning from what was submitted. True is
// returned only once the injector reports delivery; the early exits return false without sending
// Enter.
bool RoutingRecognitionLearning::submitRevisionAndEnter(const HookSession& session, const std::string& sid) {
    if (!learningEnabled()) {
        std::lock_guard lock(state_->mutex);
        state_->terminal.reset();
        log("transcript submit skipped reason=disabled");
        return false;
    }
    std::optional<TerminalRecognitionPending> record;
    {
        std::lock_guard lock(state_->mutex);
        state_->sweepTerminalLocked();
        record = state_->terminal;
    }
    if (!record) {
        log("transcript submit skipped reason=no-pending sid=" + sid8(sid));
        return false;
    }
    // Takes the lock itself, so it may be called only where no lock_guard on the same mutex is
    // alive.
    const auto clear = [this] {
        std::lock_guard lock(state_->mutex);
        state_->terminal.reset();
    };
    const auto path = deps_.transcriptPath(session);
    // The session may have restarted or moved to another transcript since the record was made. Its
    // offset is meaningful only for the same file, so a mismatch discards the record.
    if (record->sid != sid || !session.pid || *session.pid != record->pid || !path ||
        *path != record->transcriptPath) {
        log("transcript submit skipped reason=pending-mismatch sid=" + sid8(sid) +
            " sessionPid=" + (session.pid ? std::to_string(*session.pid) : std::string("<nil>")) +
            " pendingSid=" + sid8(record->sid) + " pendingPid=" + std::to_string(record->pid));
        clear();
        return false;
    }
    const std::string pidText = std::to_string(record->pid);
    // A prompt past the baseline means the line was already sent some other way. Going on would
    // pair these segments with that earlier prompt.
    if (transcriptPromptAfter(record->transcriptPath, record->transcriptSizeBefore)) {
        log("transcript submit skipped reason=stale-pending sid=" + sid8(sid) + " pid=" + pidText);
        clear();
        return false;
    }
    // A missing injector counts the same as a failed delivery.
    const bool delivered =
        deps_.injector && deps_.injector->injectControl("\r", session, "enter").isDelivered();
    if (!delivered) {
        {
            // With Enter undelivered, both the terminal record and the hook record under this id
            // are removed, so a later report can't pick them up for this attempt.
            std::lock_guard lock(state_->mutex);
            state_->terminal.reset();
            state_->hook.erase(sid);
        }
        log("transcript submit unavailable");
        return false;
    }
    bool hasHookRecord = false;
    {
        std::lock_guard lock(state_->mutex);
        // A waiting hook record means the agent's own prompt report is expected and gets the first
        // chance. The terminal record is cleared either way, as learning goes on from the local
        // copy.
        hasHookRecord = state_->hook.count(sid) > 0;
        state_->terminal.reset();
    }
    if (!hasHookRecord) {
        // No hook record exists to wait for, so transcript polling starts at once.
        learnFromTranscript(*record);
        return true;
    }
    std::weak_ptr<State> weak = state_;
    auto run = deps_.runInBackground;
    // The callback holds the state weakly and copies the runner and record, so it doesn't touch
    // this object and does nothing if the state is gone when the timer fires.
    state_->clock->singleShot(kHookWait, [weak, run, copy = *record, sid] {
        const auto self = weak.lock();
        if (!self) return;
        {
            std::lock_guard lock(self->mutex);
            // handleAgentHookPromptSubmit removes the hook record when it takes it, so its absence
            // here shows the report came in time and the transcript isn't needed.
            if (!self->hook.count(sid)) {
                log("hook handled before transcript fallback sid=" + sid8(sid));
                return;
            }
            // Erasing before the fallback means a report arriving later finds no hook record, so
            // the same input isn't learned through both routes.
            self->hook.erase(sid);
        }
        log("hook wait expired; transcript fallback sid=" + sid8(sid));
        run([self, copy] { State::learnFromTranscript(self, copy); });
    });
    return true;
}

void RoutingRecognitionLearning::learnFromTranscript(TerminalRecognitionPending record) {
    // The task owns a shared pointer to the state and its own record, so polling can go on after
    // this object is destroyed.
    deps_.runInBackground(
        [self = state_, record = std::move(record)] { State::learnFromTranscript(self, record); });
}

// ---------------------------------------------------------------------------------------------
// Hook report

void RoutingRecognitionLearning::handleAgentHookPromptSubmit(const std::string& sessionId,
                                                             const std::optional<std::string>& prompt) {
    if (!learningEnabled()) return;
    {
        // Expired hook and free records are dropped before any lookup, so an old dictation can't
        // be paired with this prompt.
        std::lock_guard lock(state_->mutex);
        state_->sweepLocked();
    }
    const std::string key = matchingAgentHookPendingKey(sessionId).value_or(sessionId);
    if (key != sessionId)
        log("hook sid matched raw=" + utf8::firstCodePoints(sessionId, 16) +
            " pending=" + utf8::firstCodePoints(key, 16));
    if (!prompt || prompt->empty()) {
        log("hook skipped reason=empty-prompt sid=" + sid8(key));
        return;
    }
    std::optional<AgentHookRecognitionPending> record;
    {
        std::lock_guard lock(state_->mutex);
        // The record is moved out and erased under one lock, so this report and the timer in
        // submitRevisionAndEnter can't both use it.
        if (auto it = state_->hook.find(key); it != state_->hook.end()) {
            record = std::move(it->second);
            state_->hook.erase(it);
        }
    }
    if (record) {
        // The hook prompt is now the source for learning, so this session's terminal record is
        // dropped before it can be matched to a later prompt.
        clearTerminalRevision(key);
        learn(record->id, record->segments, record->createdAt, *prompt, key, "hook");
        return;
    }
    // No record is keyed to this session, so the prompt is compared by similarity with free
    // dictations, which carry no target session.
    const auto match = bestFreeMatch(*prompt, key);
    if (!match) {
        log("hook skipped reason=no-pending sid=" + sid8(key));
        return;
    }
    {
        std::lock_guard lock(state_->mutex);
        // Erased by id because the match came from a copy of the list, which may have changed
        // since. Removal before learning keeps the record from matching a second prompt.
        std::erase_if(state_->free, [&](const auto& r) { return r.id == match->pending.id; });
    }
    learn(match->pending.id, match->pending.segments, match->pending.createdAt, *prompt, key, "free-hook");
}

void RoutingRecognitionLearning::learn(const std::string& id,
                                       const std::vector<RecognitionBoostSegment>& segments,
                                       WallTime createdAt, const std::string& revisedText,
                                       const std::string& sid, const std::string& source) {
    // The hook, free and transcript routes all end in State::learn and share its dedupe gate, so a
    // pair that arrives by two routes passes the gate once while its entry lives.
    State::learn(state_, id, segments, createdAt, revisedText, sid, source);
}

// ---------------------------------------------------------------------------------------------
// Free match

namespace {

std::vector<RecognitionSentencePair> sentencePairs(const std::string& asr, const std::string& revised,
                                                   const std::string& sid, const std::string& source) {
    const std::size_t a = RecognitionBoostSentenceMatcher::split(asr).size();
    const std::size_t b = RecognitionBoostSentenceMatcher::split(revised).size();
    // The cost grows with the product of the two counts: 20 recognized sentences against 30 in the
    // prompt make 600 comparisons. Above the limit the result is empty, which the caller treats as
    // no match.
    if (a * b > RoutingRecognitionLearning::kMaxSentenceComparisons) {
        log("sentence fallback skipped reason=too-many-comparisons sid=" + sid8(sid) + " source=" + source +
            " asrSentences=" + std::to_string(a) + " promptSentences=" + std::to_string(b));
        return {};
    }
    auto pairs = RecognitionBoostSentenceMatcher::pairs(asr, revised);
    if (pairs.empty())
        log("sentence fallback skipped reason=no-pairs sid=" + sid8(sid) + " source=" + source);
    return pairs;
}

}  // namespace

std::optional<FreeRecognitionMatch> RoutingRecognitionLearning::bestFreeMatch(const std::string& prompt,
                                                                              const std::string& sid) {
    std::vector<FreeRecognitionPending> records;
    {
        std::lock_guard lock(state_->mutex);
        state_->sweepLocked();
        // Scoring works on a copy so the lock isn't held during the text comparisons.
        records = state_->free;
    }
    std::vector<FreeRecognitionMatch> candidates;
    for (const auto& record : records) {
        const std::string asr = joined(record.segments);
        // Very short dictations are ignored, as a few characters could resemble many unrelated
        // prompts.
        if (utf8::graphemeCount(asr) < kMinFreeChars) continue;
        const double score = RecognitionBoostSimilarity::score(asr, prompt);
        // The whole text is tried first. Sentence pairs are the fallback for a dictation that
        // makes up only part of a longer prompt, where the full score comes out low.
        if (score >= kMinSimilarity) {
            candidates.push_back({record, score, "full", 0});
            continue;
        }
        const auto pairs = sentencePairs(asr, prompt, sid, "free-match");
        if (pairs.empty()) continue;
        double best = 0;
        for (const auto& p : pairs)
            best = std::max(best, p.score);
        // The best single pair decides, so one well-matched sentence is enough; the pair count is
        // kept for the log.
        if (best >= kMinSimilarity)
            candidates.push_back({record, best, "sentences", static_cast<int>(pairs.size())});
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const auto& a, const auto& b) { return a.score > b.score; });
    if (candidates.empty()) {
        log("free skipped reason=low-similarity sid=" + sid8(sid));
        return std::nullopt;
    }
    // Two records that score nearly alike give no ground for choosing, so neither is used and both
    // stay in the list. A lone candidate skips this test.
    if (candidates.size() >= 2 && candidates[0].score - candidates[1].score < kMinLead) {
        log("free skipped reason=ambiguous sid=" + sid8(sid) + " best=" + fixed2(candidates[0].score) +
            " second=" + fixed2(candidates[1].score));
        return std::nullopt;
    }
    const auto& best = candidates.front();
    std::string line =
        "free matched mode=" + best.mode + " sid=" + sid8(sid) + " score=" + fixed2(best.score);
    if (best.mode == "sentences") line += " pairs=" + std::to_string(best.pairs);
    log(line);
    return best;
}

}  // namespace kh
