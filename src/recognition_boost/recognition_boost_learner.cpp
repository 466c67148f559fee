/*
 * Decides what can be learned from a recognised text and the user's revision of it. Learning joins
 * the segment texts, lets the caller veto, picks whole-text or sentence-by-sentence extraction,
 * and merges the result into the store. The choice rests on a similarity score over normalised
 * graphemes: 1.0 means nothing to learn, and below 0.7 the texts are too far apart to diff as a
 * whole, so sentences are paired first. Nothing is kept between calls apart from constant tables.
 */
#include "recognition_boost/recognition_boost_learner.h"

#include <algorithm>
#include <map>
#include <set>

#include "base/debug_log.h"
#include "recognition_boost/recognition_boost_extractor.h"
#include "recognition_boost/recognition_boost_store.h"
#include "recognition_boost/text_units.h"

namespace kh {

namespace {

// Limit on the edit-distance table, (m+1)*(n+1) cells. Two texts of 499 graphemes just fit
// (500*500); at 500 each they do not.
constexpr std::size_t kMaxCells = 250'000;

// Keeps the first of equal items in their original order. The linear search needs only operator==
// from T, at quadratic cost.
template <class T>
std::vector<T> dedupe(const std::vector<T>& in) {
    std::vector<T> out;
    for (const auto& v : in)
        if (std::find(out.begin(), out.end(), v) == out.end()) out.push_back(v);
    return out;
}

bool isSentenceCut(const std::string& g) {
    static const std::set<std::string> cuts = {"。", "！", "？", "?", "!", "；", ";"};
    return rb_text::isNewline(g) || cuts.count(g) > 0;
}

// Splits first and then composes each grapheme, so that composed and decomposed spellings of one
// character compare equal as strings.
std::vector<std::string> nfcGraphemes(std::string_view s) {
    auto g = rb_text::graphemes(s);
    for (auto& c : g)
        c = rb_text::nfc(c);
    return g;
}

}  // namespace

// Lowers the case, maps full-width marks to ASCII ones with every listed sentence mark becoming a
// full stop, collapses white space and trims punctuation at both ends. "Hello， World！" becomes
// "hello, world", so changes of only this kind score 1.0.
std::string RecognitionBoostSimilarity::normalize(std::string_view in) {
    static const std::map<std::string, std::string> mapping = {
        {"，", ","}, {"、", ","},      {"。", "."},      {"！", "."},     {"？", "."},    {"；", "."},
        {"：", "."}, {"\u201C", "\""}, {"\u201D", "\""}, {"\u2018", "'"}, {"\u2019", "'"}};
    std::string mapped;
    for (const auto& g : rb_text::graphemes(rb_text::lower(in))) {
        auto it = mapping.find(g);
        mapped += it == mapping.end() ? g : it->second;
    }
    std::string joined;
    for (const auto& piece : rb_text::splitWhite(mapped)) {
        if (!joined.empty()) joined += ' ';
        joined += piece;
    }
    // Trimming comes last, after mapping and joining; a text of nothing but punctuation ends up
    // empty, which score has to handle.
    return rb_text::trimCodePoints(joined, [](char32_t cp) {
        return rb_text::cpIsWhitespaceOrNewline(cp) || rb_text::cpIsPunctuation(cp);
    });
}

// Two-row edit distance: before round i, prev[j] is the distance between the first i items of a
// and the first j of b. Equal items take the diagonal value at no cost, otherwise the cheapest
// neighbour plus one.
std::size_t RecognitionBoostSimilarity::levenshtein(const std::vector<std::string>& a,
                                                    const std::vector<std::string>& b) {
    const std::size_t m = b.size();
    std::vector<std::size_t> prev(m + 1), cur(m + 1);
    for (std::size_t j = 0; j <= m; ++j)
        prev[j] = j;
    for (std::size_t i = 0; i < a.size(); ++i) {
        cur[0] = i + 1;
        for (std::size_t j = 0; j < m; ++j) {
            cur[j + 1] = a[i] == b[j] ? prev[j] : 1 + std::min({prev[j], prev[j + 1], cur[j]});
        }
        // After the swap the finished row is in prev, which is why the result is read from there
        // even when a is empty.
        std::swap(prev, cur);
    }
    return prev[m];
}

double RecognitionBoostSimilarity::score(std::string_view a, std::string_view b) {
    const auto na = nfcGraphemes(normalize(a));
    const auto nb = nfcGraphemes(normalize(b));
    // Tested before the empty check, so two texts that both normalise to nothing count as equal,
    // while one empty side scores 0.
    if (na == nb) return 1.0;
    if (na.empty() || nb.empty()) return 0.0;
    // Oversized input scores as unrelated, which sends extraction to sentence pairs, whose pieces
    // are at most 200 graphemes.
    if ((na.size() + 1) * (nb.size() + 1) > kMaxCells) return 0.0;
    const double d = static_cast<double>(levenshtein(na, nb));
    // One edit in ten graphemes gives 1 - 1/10 = 0.9.
    return std::max(0.0, 1.0 - d / static_cast<double>(std::max(na.size(), nb.size())));
}

// Cuts at sentence marks and newlines, dropping the marks, then filters the trimmed pieces.
// "好。明天见！" yields only "明天见", because "好" is shorter than three graphemes.
std::vector<std::string> RecognitionBoostSentenceMatcher::split(std::string_view in) {
    std::vector<std::string> pieces;
    std::string cur;
    for (const auto& g : rb_text::graphemes(in)) {
        if (isSentenceCut(g)) {
            if (!cur.empty()) pieces.push_back(std::move(cur));
            // Needed after the move, which leaves cur valid but with unspecified content.
            cur.clear();
        } else {
            cur += g;
        }
    }
    if (!cur.empty()) pieces.push_back(std::move(cur));
    std::vector<std::string> out;
    for (const auto& p : pieces) {
        std::string t = rb_text::trimWhitespaceNewlines(p);
        const auto g = rb_text::graphemes(t);
        if (g.size() < 3 || g.size() > 200) continue;
        const bool meaningful = std::any_of(g.begin(), g.end(), [](const std::string& c) {
            return !rb_text::isWhite(c) && !rb_text::isPunctuation(c);
        });
        if (meaningful) out.push_back(std::move(t));
    }
    return out;
}

// Scores every recognised sentence against every revised one, then assigns partners greedily from
// the best score down. Only changed, unambiguous pairs are returned; exact ones serve to occupy
// their sentences.
std::vector<RecognitionSentencePair> RecognitionBoostSentenceMatcher::pairs(std::string_view asr,
                                                                            std::string_view revised) {
    const auto A = split(asr), R = split(revised);
    // Each combination may cost an edit distance, so the product is capped: 15 by 20 sentences
    // pass, 16 by 19 do not.
    if (A.empty() || R.empty() || A.size() * R.size() > 300) return {};
    struct Candidate {
        std::size_t asrIndex, promptIndex;
        RecognitionSentencePair pair;
    };
    std::vector<std::string> nA, nR;
    std::vector<std::vector<std::string>> gA, gR;
    for (const auto& s : A) {
        nA.push_back(RecognitionBoostSimilarity::normalize(s));
        gA.push_back(nfcGraphemes(s));
    }
    for (const auto& s : R) {
        nR.push_back(RecognitionBoostSimilarity::normalize(s));
        gR.push_back(nfcGraphemes(s));
    }
    std::vector<Candidate> retained;
    for (std::size_t i = 0; i < A.size(); ++i) {
        for (std::size_t j = 0; j < R.size(); ++j) {
            if (rb_text::canonicallyEqual(nA[i], nR[j])) {
                // Exact matches are retained so that the greedy step gives them their sentences
                // before any similar sentence can claim them.
                retained.push_back({i, j, {A[i], R[j], 1.0}});
                continue;
            }
            double s = RecognitionBoostSimilarity::score(A[i], R[j]);
            if (s < 1.0) {
                const auto& a = gA[i];
                const auto& b = gR[j];
                // Counts the shared prefix and then the shared suffix of the unnormalised
                // graphemes. Testing p + sfx against both sizes keeps the two from overlapping, so
                // "aaa" against "aa" counts 2, not 4.
                std::size_t p = 0;
                while (p < a.size() && p < b.size() && a[p] == b[p])
                    ++p;
                std::size_t sfx = 0;
                while (p + sfx < a.size() && p + sfx < b.size() &&
                       a[a.size() - 1 - sfx] == b[b.size() - 1 - sfx])
                    ++sfx;
                const std::size_t common = p + sfx;
                // A long shared frame adds up to 0.1: with 20 graphemes, 7 edits and 12 in common,
                // 0.65 + 0.06 = 0.71 passes the 0.7 threshold. The cap at 0.99 reserves 1.0 for
                // equal sentences.
                if (common >= 3) {
                    s += 0.1 * double(common) / double(std::max(a.size(), b.size()));
                    if (s >= 0.99) s = 0.99;
                }
            }
            if (s >= 0.7) retained.push_back({i, j, {A[i], R[j], s}});
        }
    }
    auto byScore = [](const Candidate& x, const Candidate& y) { return x.pair.score > y.pair.score; };
    // True when the two best of the filtered candidates lie within 0.08, as 0.85 and 0.80 do. A
    // single candidate is never ambiguous.
    auto ambiguous = [&](auto filter) {
        std::vector<Candidate> c;
        for (const auto& k : retained)
            if (filter(k)) c.push_back(k);
        std::stable_sort(c.begin(), c.end(), byScore);
        return c.size() >= 2 && c[0].pair.score - c[1].pair.score < 0.08;
    };
    std::set<std::size_t> ambiguousA, ambiguousR, exactA;
    for (std::size_t i = 0; i < A.size(); ++i)
        if (ambiguous([&](const Candidate& k) { return k.asrIndex == i && k.pair.score < 1.0; }))
            ambiguousA.insert(i);
    // Must be complete before the next loop, which ignores rivals that have an exact partner of
    // their own.
    for (const auto& k : retained)
        if (k.pair.score >= 1.0) exactA.insert(k.asrIndex);
    for (std::size_t j = 0; j < R.size(); ++j)
        if (ambiguous([&](const Candidate& k) {
                return k.promptIndex == j && k.pair.score < 1.0 && !exactA.count(k.asrIndex);
            }))
            ambiguousR.insert(j);
    std::vector<Candidate> sorted = retained;
    std::stable_sort(sorted.begin(), sorted.end(), byScore);
    std::set<std::size_t> takenA, takenR;
    std::vector<RecognitionSentencePair> out;
    for (const auto& k : sorted) {
        // Ambiguous and exact pairs also take their sentences, so a sentence is not handed to a
        // weaker partner merely because its best pair was withheld.
        if (takenA.count(k.asrIndex) || takenR.count(k.promptIndex)) continue;
        takenA.insert(k.asrIndex);
        takenR.insert(k.promptIndex);
        if (k.pair.score < 1.0 && !ambiguousA.count(k.asrIndex) && !ambiguousR.count(k.promptIndex))
            out.push_back(k.pair);
    }
    return out;
}

// Concatenates the findings of all pairs in pair order and drops repeats. An empty total becomes
// nullopt, so callers have one test for nothing learned.
std::optional<RecognitionBoostExtraction> RecognitionBoostLearner::mergedExtraction(
    const std::vector<RecognitionSentencePair>& pairs) {
    RecognitionBoostExtraction all;
    for (const auto& p : pairs) {
        auto e = RecognitionBoostExtractor::extract(p.asr, p.revised);
        all.hotwords.insert(all.hotwords.end(), e.hotwords.begin(), e.hotwords.end());
        all.readings.insert(all.readings.end(), e.readings.begin(), e.readings.end());
        all.deletions.insert(all.deletions.end(), e.deletions.begin(), e.deletions.end());
        all.replacements.insert(all.replacements.end(), e.replacements.begin(), e.replacements.end());
        all.additions.insert(all.additions.end(), e.additions.begin(), e.additions.end());
    }
    all.hotwords = dedupe(all.hotwords);
    all.readings = dedupe(all.readings);
    all.deletions = dedupe(all.deletions);
    all.replacements = dedupe(all.replacements);
    all.additions = dedupe(all.additions);
    if (all.empty()) return std::nullopt;
    return all;
}

std::optional<RecognitionBoostExtraction> RecognitionBoostLearner::sentenceExtraction(
    std::string_view asr, std::string_view revised) {
    const auto p = RecognitionBoostSentenceMatcher::pairs(asr, revised);
    if (p.empty()) return std::nullopt;
    return mergedExtraction(p);
}

// Differing sentence counts suggest sentences were added, removed or merged, so pairs are tried
// first; if they give nothing, the whole-text route still runs.
std::optional<RecognitionBoostExtraction> RecognitionBoostLearner::extraction(std::string_view asr,
                                                                              std::string_view revised) {
    if (RecognitionBoostSentenceMatcher::split(asr).size() !=
        RecognitionBoostSentenceMatcher::split(revised).size()) {
        if (auto e = sentenceExtraction(asr, revised)) return e;
    }
    const double s = RecognitionBoostSimilarity::score(asr, revised);
    if (s < 0.7) return sentenceExtraction(asr, revised);
    if (s >= 1.0) return std::nullopt;
    auto e = RecognitionBoostExtractor::extract(asr, revised);
    if (e.empty()) return std::nullopt;
    return e;
}

// The order matters: empty text leaves at once, shouldMerge can stop the work before any
// comparison, and the store is touched only when something was extracted.
void RecognitionBoostLearner::learn(const std::string& id,
                                    const std::vector<RecognitionBoostSegment>& segments, TimePoint createdAt,
                                    const std::string& revisedText, const std::string& sid,
                                    const std::string& source, const ShouldMerge& shouldMerge,
                                    RecognitionBoostStore* store) {
    std::string asr;
    for (const auto& s : segments)
        asr += s.asrText;
    if (asr.empty()) return;
    std::string sidSuffix;
    // At most eight graphemes of the id go into the log, cut on grapheme borders so that no
    // character is split.
    if (!sid.empty()) {
        const auto g = rb_text::graphemes(sid);
        sidSuffix = " sid=";
        for (std::size_t k = 0; k < g.size() && k < 8; ++k)
            sidSuffix += g[k];
    }
    if (shouldMerge && !shouldMerge(asr, revisedText)) {
        debugLog("[RecognitionBoost] " + source + " skipped reason=dedupe" + sidSuffix);
        return;
    }
    // Lengths are for the log lines, which report sizes and counts rather than the texts.
    const std::size_t asrLen = rb_text::length(asr), revLen = rb_text::length(revisedText);
    const auto e = extraction(asr, revisedText);
    if (!e) {
        debugLog("[RecognitionBoost] " + source + " skipped reason=no-extraction" + sidSuffix +
                 " asr=" + std::to_string(asrLen) + " revised=" + std::to_string(revLen));
        return;
    }
    debugLog("[RecognitionBoost] " + source + " chars asr=" + std::to_string(asrLen) +
             " revised=" + std::to_string(revLen) + " hotwords=" + std::to_string(e->hotwords.size()) +
             " readings=" + std::to_string(e->readings.size()) + sidSuffix);
    RecognitionBoostPendingRevision revision{id, segments, createdAt};
    (store ? *store : RecognitionBoostStore::shared()).merge(*e, revision, revisedText);
}

}  // namespace kh
