/*
 * Edits and ranks the list of learned words inside content that its caller has already loaded.
 * Words enter through merge() as candidates or active records, matched by their lower-cased
 * spelling, and only active ones reach rankedActive() and markUsed(). The dates that merge() and
 * markUsed() write feed back into both the ranking and the expiry, so a word in use moves up and
 * also lives longer.
 */
#include "recognition_boost/recognition_boost_rules.h"

#include <algorithm>
#include <limits>
#include <map>
#include <set>

#include "recognition_boost/text_units.h"

namespace kh::rb_rules {

using State = RecognitionBoostHotwordState;

std::size_t removeExpiredHotwords(RecognitionBoostFile& content, TimePoint now) {
    const TimePoint cutoff = now - std::chrono::seconds(kExpirySeconds);
    const auto before = content.hotwords.size();
    std::erase_if(content.hotwords, [&](const StoredRecognitionHotword& h) {
        // A candidate ages by its last sighting alone, an active word by the later of use and
        // sighting. Seen 100 days ago but used 10 days ago, an active word stays; a candidate seen
        // 100 days ago goes.
        if (h.state == State::candidate) return h.lastSeenAt < cutoff;
        const TimePoint used = h.lastUsedAt.value_or(h.firstSeenAt);
        return std::max(used, h.lastSeenAt) < cutoff;
    });
    return before - content.hotwords.size();
}

// Decides whether a first sighting is enough to go active: there must be a reading to replace, at
// least two parts from splitWhite() and one ASCII letter somewhere. With a reading, "Visual
// Studio" passes and "Kubernetes" does not.
bool activatesImmediately(const std::string& word, const std::vector<std::string>& readings) {
    if (readings.empty()) return false;
    if (rb_text::splitWhite(word).size() < 2) return false;
    return std::any_of(word.begin(), word.end(),
                       [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}

namespace {

void appendUnique(std::vector<std::string>& into, const std::vector<std::string>& more) {
    for (const auto& s : more)
        if (std::find(into.begin(), into.end(), s) == into.end()) into.push_back(s);
}

}  // namespace

void merge(RecognitionBoostFile& content, const RecognitionBoostExtraction& extraction,
           const RecognitionBoostPendingRevision& revision, const std::string& revisedText, TimePoint now) {
    // Collects several wrong readings under one corrected word. A reading whose correct word is
    // missing from extraction.hotwords changes no record and survives only in the stored revision.
    std::map<std::string, std::vector<std::string>> readingsByCorrect;
    for (const auto& r : extraction.readings)
        readingsByCorrect[rb_text::lower(r.correct)].push_back(r.wrong);

    for (const std::string& w : extraction.hotwords) {
        const std::string key = rb_text::lower(w);
        std::vector<std::string> newReadings;
        if (auto it = readingsByCorrect.find(key); it != readingsByCorrect.end()) newReadings = it->second;
        // The lookup ignores case and the stored spelling is kept, so a later "github" adds to an
        // existing "GitHub" without renaming it.
        auto found =
            std::find_if(content.hotwords.begin(), content.hotwords.end(),
                         [&](const StoredRecognitionHotword& h) { return rb_text::lower(h.word) == key; });
        if (found != content.hotwords.end()) {
            // Stops at the maximum, because overflow of a signed integer is undefined.
            if (found->count < std::numeric_limits<std::int64_t>::max()) found->count += 1;
            found->lastSeenAt = now;
            std::vector<std::string> merged;
            appendUnique(merged, found->readings);  // a hand-edited file may repeat a reading
            appendUnique(merged, newReadings);
            found->readings = std::move(merged);
            // Only promotes: a new candidate has count 1, its second sighting makes 2 and turns it
            // active, and no later merge turns it back.
            if (found->count >= 2 || activatesImmediately(w, found->readings)) found->state = State::active;
        } else {
            StoredRecognitionHotword h;
            h.word = w;
            appendUnique(h.readings, newReadings);
            h.count = 1;
            h.firstSeenAt = now;
            h.lastSeenAt = now;
            h.state = activatesImmediately(w, h.readings) ? State::active : State::candidate;
            content.hotwords.push_back(std::move(h));
        }
    }

    StoredRecognitionRevision stored;
    stored.id = revision.id;
    stored.createdAt = revision.createdAt;
    stored.segments = revision.segments;
    stored.revisedText = revisedText;
    stored.extraction = extraction;
    // Newest goes first, so the resize below cuts the oldest: with 100 stored, the new one makes
    // 101 and the last is dropped.
    content.revisions.insert(content.revisions.begin(), std::move(stored));
    if (content.revisions.size() > kMaxRevisions) content.revisions.resize(kMaxRevisions);
    content.updatedAt = now;
}

std::vector<StoredRecognitionHotword> rankedActive(const std::vector<StoredRecognitionHotword>& words,
                                                   long limit) {
    std::vector<StoredRecognitionHotword> active;
    for (const auto& h : words)
        if (h.state == State::active) active.push_back(h);
    std::stable_sort(active.begin(), active.end(),
                     [](const StoredRecognitionHotword& a, const StoredRecognitionHotword& b) {
                         if (a.count != b.count) return a.count > b.count;
                         // A word never used gets the smallest time and so ranks below a used word
                         // of equal count.
                         const TimePoint ua = a.lastUsedAt.value_or(TimePoint::min());
                         const TimePoint ub = b.lastUsedAt.value_or(TimePoint::min());
                         if (ua != ub) return ua > ub;
                         return a.lastSeenAt > b.lastSeenAt;
                     });
    std::vector<StoredRecognitionHotword> out;
    std::set<std::string> taken;
    for (auto& h : active) {
        if (limit >= 0 && static_cast<long>(out.size()) >= limit) break;
        // Runs after the sort, so the best-ranked spelling of a word wins, and a skipped duplicate
        // takes up none of the limit.
        if (!taken.insert(rb_text::lower(h.word)).second) continue;
        out.push_back(std::move(h));
    }
    return out;
}

// Candidates are passed over even when named, while active records differing only in case are all
// dated. Without a match updatedAt stays as it was, and the false result tells the caller that no
// write is needed.
bool markUsed(RecognitionBoostFile& content, const std::vector<std::string>& words, TimePoint date) {
    std::set<std::string> keys;
    for (const auto& w : words)
        keys.insert(rb_text::lower(w));
    bool changed = false;
    for (auto& h : content.hotwords) {
        if (h.state != State::active) continue;
        if (keys.count(rb_text::lower(h.word))) {
            h.lastUsedAt = date;
            changed = true;
        }
    }
    if (changed) content.updatedAt = date;
    return changed;
}

}  // namespace kh::rb_rules
