/*
 * Collects the recognised texts behind one editor session and learns from how the user changed
 * them. begin replaces whatever is pending, append adds a segment or begins anew, and finish
 * compares the joined segments with the submitted text. The only state is pending_, and it is
 * empty after finish whether or not anything was learned.
 */
#include "voice/manager/revisions.h"

#include "base/clock.h"
#include "base/debug_log.h"
#include "base/ids_time.h"
#include "base/text_utf8.h"
#include "recognition_boost/recognition_boost_learner.h"
#include "recognition_boost/recognition_boost_settings.h"
#include "recognition_boost/recognition_boost_store.h"

#include <mutex>

namespace kh {

RecognitionRevisions::RecognitionRevisions(SettingsStore& settings, Clock* clock,
                                           RecognitionBoostStore* store)
    : settings_(settings), clock_(clock), store_(store) {}

bool RecognitionRevisions::enabled() const {
    return RecognitionBoostSettings::enabled(&settings_);
}

TimePoint RecognitionRevisions::now() const {
    return clock_ ? clock_->now() : Clock::instance().now();
}

RecognitionBoostStore& RecognitionRevisions::store() const {
    return store_ ? *store_ : RecognitionBoostStore::shared();
}

void RecognitionRevisions::begin(const std::string& asrText) {
    if (!enabled() || asrText.empty()) return;
    const TimePoint t = now();
    // One time stamp serves the first segment and the revision, and the revision's createdAt is
    // what expiry is measured from.
    pending_ = RecognitionBoostPendingRevision{makeUuid(), {{makeUuid(), asrText, t}}, t};
}

void RecognitionRevisions::append(const std::string& asrText) {
    if (!enabled() || asrText.empty()) return;
    // Expiry is checked first, so a text arriving late starts a new revision instead of joining a
    // stale one.
    discardExpired();
    if (!pending_) {
        begin(asrText);
        return;
    }
    // Adding a segment does not extend the life of the revision: begun at 0 s and appended to at
    // 590 s, it is still dropped at 601 s.
    pending_->segments.push_back({makeUuid(), asrText, now()});
}

void RecognitionRevisions::discardExpired() {
    // The comparison is strict, so a revision aged exactly 600 s is kept.
    if (pending_ && now() - pending_->createdAt > std::chrono::seconds(kExpirySeconds)) {
        pending_.reset();
        DebugLog::log("[RecognitionBoost] pending expired");
    }
}

void RecognitionRevisions::finish(const std::string& edited) {
    if (!enabled()) {
        pending_.reset();
        return;
    }
    discardExpired();
    if (!pending_) return;
    std::string asr;
    // Segments are joined without a separator: "ab" and "cd" are compared as "abcd".
    for (const auto& s : pending_->segments)
        asr += s.asrText;
    // An empty or unchanged submission holds no correction to learn from.
    if (edited.empty() || edited == asr) {
        pending_.reset();
        return;
    }
    if (auto extraction = RecognitionBoostLearner::extraction(asr, edited)) {
        DebugLog::log("[RecognitionBoost] editor chars asr=" + std::to_string(utf8::codePointCount(asr)) +
                      " revised=" + std::to_string(utf8::codePointCount(edited)) +
                      " hotwords=" + std::to_string(extraction->hotwords.size()) +
                      " readings=" + std::to_string(extraction->readings.size()));
        if (enabled()) {
            RecognitionBoostStore& s = store();
            // mergeLocked relies on the caller holding the store's lock. It is taken only after
            // the extraction, so that work does not block other users of the store.
            std::lock_guard<std::mutex> guard(s.lock());
            s.mergeLocked(*extraction, *pending_, edited);
        }
    } else {
        DebugLog::log("[RecognitionBoost] editor skipped reason=no-extraction asr=" +
                      std::to_string(utf8::codePointCount(asr)) +
                      " revised=" + std::to_string(utf8::codePointCount(edited)));
    }
    pending_.reset();
}

}  // namespace kh
