/*
 * Replaces misrecognised readings in a text with the hotwords they stand for. The text is split
 * into graphemes and folded to integers; each active record's readings are then searched exactly
 * and, failing that, with one edit allowed. Hits are collected for all records first and settled
 * together, so competing words are judged by score rather than by record order. Accepted ranges do
 * not overlap and are written in one pass, followed by a clean-up of spaces. Positions count
 * graphemes, not bytes, until the result is joined.
 */
#include "recognition_boost/recognition_boost_post_processor.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <unordered_map>

#include "base/debug_log.h"
#include "recognition_boost/text_units.h"

namespace kh {

namespace {

using Records = std::vector<StoredRecognitionHotword>;

// Only one-byte graphemes qualify, so an accented letter or full-width digit does not. The listed
// marks keep names such as c++ or a/b in one piece.
bool isTechnicalChar(std::string_view ch) {
    if (ch.size() != 1) return false;
    const char c = ch[0];
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("._+#/-").find(c) != std::string_view::npos;
}

// The ASCII full stop is absent, so the dot in node.js does not split a sentence.
bool isTerminator(std::string_view ch) {
    return ch == "。" || ch == "！" || ch == "？" || ch == "!" || ch == "?" || ch == "；" || ch == ";" ||
           ch == "\n";
}

bool isSingleCJK(std::string_view ch) {
    // One code point in U+4E00..U+9FFF: three UTF-8 bytes E4 B8 80 .. E9 BF BF.
    if (ch.size() != 3) return false;
    const auto b0 = static_cast<unsigned char>(ch[0]);
    return b0 >= 0xE4 && b0 <= 0xE9;
}

// Case-folded, canonical form of one character, with fast paths for ASCII and CJK.
std::string foldChar(const std::string& ch) {
    if (ch.size() == 1) {
        char c = ch[0];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        return std::string(1, c);
    }
    if (isSingleCJK(ch)) return ch;
    return rb_text::nfc(rb_text::lower(ch));
}

// Interns folded characters so that comparisons are integer comparisons.
class Interner {
public:
    // Returns one id per character, so indexes into the result match those of chars. Ids are
    // comparable only within one Interner, hence text, words and readings must all pass through
    // the same one.
    std::vector<int> fold(const std::vector<std::string>& chars) {
        std::vector<int> out;
        out.reserve(chars.size());
        for (const auto& c : chars)
            out.push_back(idOf(c));
        return out;
    }

private:
    int idOf(const std::string& ch) {
        // ASCII and CJK ideographs fold without ICU; they are keyed by code point.
        if (ch.size() == 1 || isSingleCJK(ch)) {
            char32_t cp = rb_text::firstCodePoint(ch);
            if (cp >= 'A' && cp <= 'Z') cp = cp - 'A' + 'a';
            // emplace leaves an existing entry alone, so the id from next() is used only for a
            // character not seen before.
            return byCodePoint_.emplace(cp, next()).first->second;
        }
        const std::string folded = foldChar(ch);
        const auto cps = rb_text::codePoints(folded);
        // Results of one code point share the table with the fast path; otherwise a character that
        // folds to a plain letter could get a second id and never match it.
        if (cps.size() == 1) return byCodePoint_.emplace(cps[0], next()).first->second;
        return byText_.emplace(folded, next()).first->second;
    }
    // The sizes of both tables together give ids unique across them, as nothing is ever erased.
    int next() { return int(byCodePoint_.size() + byText_.size()); }

    std::unordered_map<char32_t, int> byCodePoint_;
    std::unordered_map<std::string, int> byText_;
};

// The text with its per-character facts, built once per call. For "ab。cd" termPrefix is
// 0,0,0,1,1,1 and the sentences are [0,2) and [3,5); the c at 3 has one terminator before it, so
// it belongs to sentence 1.
struct Prepared {
    std::vector<std::string> chars;
    std::vector<int> folded;
    std::vector<std::size_t> termPrefix;  // terminators among chars[0..k)
    std::vector<bool> technical;
    std::vector<bool> terminator;

    std::vector<std::size_t> sentenceStart;  // by sentence index (terminators before it)
    std::vector<std::size_t> sentenceEnd;

    bool hasTerminator(std::size_t s, std::size_t e) const { return termPrefix[e] != termPrefix[s]; }
    // The sentence around a range without terminators: after the nearest terminator before it,
    // up to the first terminator at or after its end.
    std::size_t sentenceIndex(std::size_t s) const { return termPrefix[s]; }
};

// Looks for needle inside hay[from, to); from must not exceed to, since the length is an unsigned
// difference. An empty needle counts as found, which makes acceptable refuse every range for a
// record with an empty word.
bool containsSeq(const std::vector<int>& hay, std::size_t from, std::size_t to,
                 const std::vector<int>& needle) {
    if (needle.empty()) return true;
    if (to - from < needle.size()) return false;
    for (std::size_t k = from; k + needle.size() <= to; ++k) {
        if (hay[k] != needle[0]) continue;
        if (std::equal(needle.begin(), needle.end(), hay.begin() + long(k))) return true;
    }
    return false;
}

// Edit distance capped at 2 (0, 1, or 2 meaning "two or more").
int editDistanceUpToOne(const int* a, std::size_t la, const int* b, std::size_t lb) {
    // Written with additions because subtracting unsigned lengths could wrap around.
    if (la > lb + 1 || lb > la + 1) return 2;
    std::size_t i = 0;
    // Skips the common prefix; the first difference must then be the single edit, so everything
    // after it has to be equal.
    while (i < la && i < lb && a[i] == b[i])
        ++i;
    if (i == la && i == lb) return 0;
    auto restEqual = [](const int* x, std::size_t lx, const int* y, std::size_t ly) {
        if (lx != ly) return false;
        for (std::size_t k = 0; k < lx; ++k)
            if (x[k] != y[k]) return false;
        return true;
    };
    // Equal lengths mean a substitution, so both sides skip one item; otherwise only the longer
    // side does. For 1,2,3,4 against 1,3,4 the scan stops at index 1, and 3,4 equals 3,4, giving
    // distance 1.
    if (la == lb) return restEqual(a + i + 1, la - i - 1, b + i + 1, lb - i - 1) ? 1 : 2;
    if (la > lb) return restEqual(a + i + 1, la - i - 1, b + i, lb - i) ? 1 : 2;
    return restEqual(a + i, la - i, b + i + 1, lb - i - 1) ? 1 : 2;
}

// Whether each sentence already holds a record's word, computed once per sentence.
class SentenceWordCache {
public:
    // Holds references, so the prepared text and the word must outlive the cache, and the sentence
    // bounds must already be filled in because they size known_.
    SentenceWordCache(const Prepared& p, const std::vector<int>& word)
        : p_(p), word_(word), known_(p.sentenceStart.size(), -1) {}
    bool contains(std::size_t sentence) {
        if (known_[sentence] < 0)
            known_[sentence] =
                containsSeq(p_.folded, p_.sentenceStart[sentence], p_.sentenceEnd[sentence], word_) ? 1 : 0;
        return known_[sentence] == 1;
    }

private:
    const Prepared& p_;
    const std::vector<int>& word_;
    // -1 for not yet searched, then 0 or 1.
    std::vector<signed char> known_;
};

// Decides whether [s, e) may be replaced. A technical neighbour means the range is part of a
// longer token, as "cat" is in "concat", and a sentence that already holds the word is left alone.
bool acceptable(const Prepared& p, std::size_t s, std::size_t e, SentenceWordCache& sentences) {
    if (s > 0 && p.technical[s - 1]) return false;
    if (e < p.chars.size() && p.technical[e]) return false;
    // Has to precede the sentence lookup, which is meaningful only for a range lying within one
    // sentence.
    if (p.hasTerminator(s, e)) return false;
    return !sentences.contains(p.sentenceIndex(s));
}

// A candidate replacement without its strings; `order` indexes the usable records.
struct Hit {
    // The range is [start, end) in characters, so both index Prepared::chars.
    std::size_t start = 0;
    std::size_t end = 0;
    double score = 0;
    std::size_t order = 0;
};

// Settles competing candidates: identical spans need a clear winner, then the best scores
// (earliest on ties) take their spans and every overlapping candidate loses.
template <class M>
std::vector<M> chooseMatches(const std::vector<M>& matches) {
    // Candidates on identical spans form a group, placed where its first member was found.
    std::vector<std::size_t> idx(matches.size());
    for (std::size_t k = 0; k < idx.size(); ++k)
        idx[k] = k;
    // The index as last key makes the order total, so each group of equal spans is contiguous and
    // its first entry is the earliest found.
    std::sort(idx.begin(), idx.end(), [&](std::size_t a, std::size_t b) {
        if (matches[a].start != matches[b].start) return matches[a].start < matches[b].start;
        if (matches[a].end != matches[b].end) return matches[a].end < matches[b].end;
        return a < b;
    });
    struct Yield {
        std::size_t first;  // index of the group's first member
        std::size_t pick;
    };
    std::vector<Yield> yields;
    std::size_t extent = 0;
    for (std::size_t g = 0; g < idx.size();) {
        std::size_t h = g;
        while (h < idx.size() && matches[idx[h]].start == matches[idx[g]].start &&
               matches[idx[h]].end == matches[idx[g]].end)
            ++h;
        // Best by score, then lower order, then discovery; the runner-up only matters by score.
        std::size_t best = idx[g];
        // Picks the group's winner; on equal scores the record that comes earlier in the list is
        // preferred.
        for (std::size_t k = g + 1; k < h; ++k) {
            const auto& c = matches[idx[k]];
            const auto& b = matches[best];
            if (c.score > b.score || (c.score == b.score && c.order < b.order)) best = idx[k];
        }
        // A rival within 0.08 cancels the whole group: two words claiming one span at 1.0 both
        // lose, while 1.0 beats a one-edit hit at 0.889. A cancelled group takes no characters, so
        // overlapping spans may still win.
        bool clear = true;
        for (std::size_t k = g; k < h; ++k)
            if (idx[k] != best && matches[best].score - matches[idx[k]].score < 0.08) clear = false;
        if (clear) yields.push_back({idx[g], best});
        // The furthest end of any span, which is all the taken table needs to cover.
        extent = std::max(extent, matches[idx[g]].end);
        g = h;
    }
    // Restores discovery order first; the stable sort below then keeps it for picks with the same
    // score and start.
    std::sort(yields.begin(), yields.end(), [](const Yield& a, const Yield& b) { return a.first < b.first; });
    std::stable_sort(yields.begin(), yields.end(), [&](const Yield& x, const Yield& y) {
        const auto& a = matches[x.pick];
        const auto& b = matches[y.pick];
        if (a.score != b.score) return a.score > b.score;
        return a.start < b.start;
    });
    std::vector<M> accepted;
    std::vector<bool> taken(extent, false);  // characters covered by accepted non-empty ranges
    for (const auto& y : yields) {
        const M& m = matches[y.pick];
        bool overlaps = false;
        for (std::size_t k = m.start; k < m.end && !overlaps; ++k)
            overlaps = taken[k];
        if (overlaps) continue;
        // Marked only once the whole range proved free, so a rejected candidate blocks nothing.
        for (std::size_t k = m.start; k < m.end; ++k)
            taken[k] = true;
        accepted.push_back(m);
    }
    return accepted;
}

// Writes the texts themselves only when the environment variable is exactly 1; otherwise just the
// counts are logged.
void log(std::string_view before, std::string_view after, std::size_t replacements, std::size_t activeCount) {
    const char* debug = std::getenv("KLH_RECOGNITION_BOOST_DEBUG");
    if (debug && std::string_view(debug) == "1") {
        debugLog("[RecognitionBoost] postprocess before=\"" + std::string(before) + "\" after=\"" +
                 std::string(after) + "\" replacements=" + std::to_string(replacements));
    } else {
        debugLog("[RecognitionBoost] postprocess replacements=" + std::to_string(replacements) +
                 " activeHotwords=" + std::to_string(activeCount));
    }
}

}  // namespace

// One technical character is enough, so a mixed word such as "T恤" is both a technical word and a
// CJK phrase.
bool RecognitionBoostPostProcessor::isTechnicalWord(std::string_view word) {
    // Whole characters: a Latin letter carrying a combining mark is not an ASCII character.
    for (const auto& ch : rb_text::graphemes(word))
        if (isTechnicalChar(ch)) return true;
    return false;
}

bool RecognitionBoostPostProcessor::isCJKPhrase(std::string_view word) {
    return rb_text::hasCJKScalar(word);
}

// Resolves pairs of records that would turn each other's word back and forth. Comparison ignores
// case, and a record that loses all its readings is dropped.
Records RecognitionBoostPostProcessor::filterReverseConflicts(const Records& records) {
    std::map<std::string, std::size_t> index;  // lower-cased word -> first record
    // emplace keeps the first of several records with the same word, so a reading is checked
    // against that one only.
    for (std::size_t k = 0; k < records.size(); ++k)
        index.emplace(rb_text::lower(records[k].word), k);
    std::set<std::string> blocked;
    auto pairKey = [](const std::string& w, const std::string& r) { return w + "|" + r; };
    for (const auto& A : records) {
        const std::string aw = rb_text::lower(A.word);
        for (const auto& r : A.readings) {
            const std::string lr = rb_text::lower(r);
            auto it = index.find(lr);
            if (it == index.end()) continue;
            const auto& B = records[it->second];
            const std::string bw = rb_text::lower(B.word);
            const bool reverse = std::any_of(B.readings.begin(), B.readings.end(),
                                             [&](const std::string& br) { return rb_text::lower(br) == aw; });
            if (!reverse) continue;
            // Between a Latin and a CJK word the Latin one wins: with "Kafka" read as "卡夫卡" and
            // "卡夫卡" read as "kafka", the second record's reading is blocked and 卡夫卡 still becomes
            // Kafka.
            if (isTechnicalWord(A.word) && isCJKPhrase(B.word)) {
                blocked.insert(pairKey(bw, aw));
            } else if (isCJKPhrase(A.word) && isTechnicalWord(B.word)) {
                blocked.insert(pairKey(aw, bw));
            } else {
                // With no such preference neither direction can be trusted, so both are blocked.
                blocked.insert(pairKey(bw, aw));
                blocked.insert(pairKey(aw, lr));
            }
        }
    }
    Records out;
    for (const auto& rec : records) {
        StoredRecognitionHotword copy = rec;
        const std::string w = rb_text::lower(rec.word);
        copy.readings.clear();
        // Filters against the complete blocked set, because a later record may have blocked a
        // reading of an earlier one.
        for (const auto& r : rec.readings)
            if (!blocked.count(pairKey(w, rb_text::lower(r)))) copy.readings.push_back(r);
        if (!copy.readings.empty()) out.push_back(std::move(copy));
    }
    return out;
}

// Similarity from 0 to 1, computed with two rows of the edit-distance table. The early returns
// settle empty input, so the final division always has a positive length; "abc" against "abd"
// gives 1 - 1/3.
double RecognitionBoostPostProcessor::levenshteinRatio(const std::vector<std::string>& a,
                                                       const std::vector<std::string>& b) {
    if (a.empty()) return b.empty() ? 1.0 : 0.0;
    if (b.empty()) return 0.0;
    std::vector<std::size_t> prev(b.size() + 1), cur(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        prev[j] = j;
    for (std::size_t i = 0; i < a.size(); ++i) {
        cur[0] = i + 1;
        for (std::size_t j = 0; j < b.size(); ++j)
            cur[j + 1] = a[i] == b[j] ? prev[j] : 1 + std::min({prev[j], prev[j + 1], cur[j]});
        std::swap(prev, cur);
    }
    return 1.0 - double(prev[b.size()]) / double(std::max(a.size(), b.size()));
}

std::vector<RecognitionBoostPostProcessor::Match> RecognitionBoostPostProcessor::choose(
    const std::vector<Match>& matches) {
    return chooseMatches(matches);
}

// Four passes that rely on each other: once runs are collapsed, the later ones need to look at a
// single space only. Working on bytes is fine, as a UTF-8 multibyte character never contains the
// byte of a space. "用 Redis 。" becomes "用 Redis。".
std::string RecognitionBoostPostProcessor::normalizeSpaces(std::string_view in) {
    // 1. runs of two or more spaces become one
    std::string s1;
    s1.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] == ' ' && i > 0 && in[i - 1] == ' ') continue;
        s1 += in[i];
    }
    // 2. no space before a comma, full stop, exclamation or question mark, semicolon or enumeration comma
    static const std::string_view closers[] = {"，", "。", "！", "？", "!", "?", "；", ";", "、", ",", "."};
    std::string s2;
    s2.reserve(s1.size());
    for (std::size_t i = 0; i < s1.size(); ++i) {
        if (s1[i] == ' ' && i + 1 < s1.size()) {
            const std::string_view rest = std::string_view(s1).substr(i + 1);
            bool beforeCloser = false;
            for (const auto c : closers)
                beforeCloser = beforeCloser || rest.starts_with(c);
            if (beforeCloser) continue;
        }
        s2 += s1[i];
    }
    // 3. no space after an opening parenthesis
    static constexpr std::string_view fullWidthOpen = "（";
    std::string s3;
    s3.reserve(s2.size());
    for (std::size_t i = 0; i < s2.size(); ++i) {
        s3 += s2[i];
        // The full-width parenthesis takes several bytes, so the check looks back over its whole
        // length once its last byte has been copied.
        if (i + 1 < s2.size() && s2[i + 1] == ' ') {
            const bool opener =
                s2[i] == '(' || (i + 1 >= fullWidthOpen.size() &&
                                 std::string_view(s2).substr(i + 1 - fullWidthOpen.size(),
                                                             fullWidthOpen.size()) == fullWidthOpen);
            if (opener) ++i;
        }
    }
    // 4. spaces and tabs trimmed at both ends
    const auto b = s3.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    const auto e = s3.find_last_not_of(" \t");
    return s3.substr(b, e - b + 1);
}

// Returns the text unchanged, spacing included, when there is nothing to search or no candidate
// survives. Clean-up of spaces happens only after a replacement, and then over the whole text.
std::string RecognitionBoostPostProcessor::apply(std::string_view textIn, const Records& hotwords,
                                                 const OnUse& onUse) {
    Records usable;
    for (const auto& h : hotwords)
        if (h.state == RecognitionBoostHotwordState::active && !h.readings.empty()) usable.push_back(h);
    const Records R = filterReverseConflicts(usable);
    if (textIn.empty() || R.empty()) return std::string(textIn);

    Interner interner;
    Prepared p;
    p.chars = rb_text::graphemes(textIn);
    p.folded = interner.fold(p.chars);
    const std::size_t n = p.chars.size();
    p.technical.resize(n);
    p.terminator.resize(n);
    // One entry more than there are characters, so that a range ending at n can be looked up.
    p.termPrefix.assign(n + 1, 0);
    for (std::size_t k = 0; k < n; ++k) {
        p.technical[k] = isTechnicalChar(p.chars[k]);
        p.terminator[k] = isTerminator(p.chars[k]);
        p.termPrefix[k + 1] = p.termPrefix[k] + (p.terminator[k] ? 1 : 0);
    }
    // n terminators give n + 1 sentences, some possibly empty, so every termPrefix value is a
    // valid sentence index.
    p.sentenceStart.push_back(0);
    for (std::size_t k = 0; k < n; ++k) {
        if (p.terminator[k]) {
            p.sentenceEnd.push_back(k);
            p.sentenceStart.push_back(k + 1);
        }
    }
    p.sentenceEnd.push_back(n);

    // Positions of each folded character, in text order.
    std::unordered_map<int, std::vector<std::size_t>> positionsOf;
    // Lets each search visit only the places where a reading's character occurs instead of the
    // whole text.
    for (std::size_t k = 0; k < n; ++k)
        positionsOf[p.folded[k]].push_back(k);
    static const std::vector<std::size_t> none;
    auto positions = [&](int id) -> const std::vector<std::size_t>& {
        auto it = positionsOf.find(id);
        return it == positionsOf.end() ? none : it->second;
    };
    std::vector<std::size_t> starts;

    std::vector<Hit> all;
    for (std::size_t order = 0; order < R.size(); ++order) {
        const auto& rec = R[order];
        const std::vector<int> wordFolded = interner.fold(rb_text::graphemes(rec.word));
        // One cache per record, shared by its readings, because the answer depends on the word and
        // not on the reading.
        SentenceWordCache sentences(p, wordFolded);
        for (const auto& reading : rec.readings) {
            const auto rc = rb_text::graphemes(reading);
            const bool allCJK = !rc.empty() && std::all_of(rc.begin(), rc.end(), [](const std::string& c) {
                return rb_text::isAllCJK(c);
            });
            // CJK readings must have 2 to 12 characters, since a single ideograph would match far
            // too much. Others may have up to 4 words and 32 characters.
            if (allCJK) {
                if (rc.size() < 2 || rc.size() > 12) continue;
            } else {
                if (rb_text::splitWhite(reading).size() > 4 || rc.size() > 32) continue;
            }
            const std::vector<int> r = interner.fold(rc);
            const std::size_t rn = r.size();
            if (rn == 0) continue;
            bool exactFound = false;
            bool anyOccurrence = false;
            // Exact pass: non-overlapping occurrences, ignoring case, searched from the start.
            std::size_t resume = 0;
            for (const std::size_t k : positions(r[0])) {
                if (k < resume) continue;
                // Positions ascend, so once the reading no longer fits, no later start can fit
                // either.
                if (k + rn > n) break;
                bool same = true;
                for (std::size_t q = 1; q < rn && same; ++q)
                    same = p.folded[k + q] == r[q];
                if (!same) continue;
                anyOccurrence = true;
                if (acceptable(p, k, k + rn, sentences)) {
                    all.push_back({k, k + rn, 1.0, order});
                    exactFound = true;
                }
                // A refused occurrence is skipped over as well. Since anyOccurrence is set, the
                // fuzzy pass can still try occurrences that overlap it.
                resume = k + rn;
            }
            // One accepted exact hit anywhere in the text rules out fuzzy hits for this reading.
            if (exactFound) continue;
            // CJK readings of two characters are matched exactly or not at all.
            const bool fuzzy = !allCJK || rn > 2;
            if (!fuzzy) continue;
            // One edit costs 1/max(window, reading) of the ratio, so below 9 characters on both
            // sides only identical windows reach 0.88; with no occurrence at all there are none.
            if (rn + 1 < 9 && !anyOccurrence) continue;
            // Window lengths run from one below to one above the reading, within 3 to 12. A
            // reading of 9 tries 8, 9 and 10; one of 14 would need at least 13, so it gets no
            // fuzzy search.
            const std::size_t shortest = std::max<std::size_t>(rn > 0 ? rn - 1 : 0, 3);
            const std::size_t longest = std::min<std::size_t>(rn + 1, 12);
            if (longest < shortest) continue;
            // Within one edit, one of the window's first two characters lines up with one of the
            // reading's first two: only such starts are tried, in increasing order.
            starts.clear();
            // Stepping one back from each position covers windows in which that character stands
            // second. The same start can arise several times, hence the sort and unique below.
            for (const int id : {r[0], rn > 1 ? r[1] : r[0]}) {
                for (const std::size_t k : positions(id)) {
                    starts.push_back(k);
                    if (k > 0) starts.push_back(k - 1);
                }
            }
            std::sort(starts.begin(), starts.end());
            starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
            for (const std::size_t s : starts) {
                for (std::size_t len = shortest; len <= longest; ++len) {
                    if (s + len > n) break;
                    // Longer windows from this start would contain the same terminator, so the
                    // remaining lengths are pointless.
                    if (p.hasTerminator(s, s + len)) break;
                    const int d = editDistanceUpToOne(p.folded.data() + s, len, r.data(), rn);
                    if (d > 1) continue;
                    // With one edit, a longer side of 9 gives 0.889 and passes, while 8 gives
                    // 0.875 and fails.
                    const double ratio = 1.0 - double(d) / double(std::max(len, rn));
                    if (ratio < 0.88) continue;
                    if (acceptable(p, s, s + len, sentences)) all.push_back({s, s + len, ratio, order});
                }
            }
        }
    }

    const auto chosen = chooseMatches(all);
    if (chosen.empty()) {
        log(textIn, textIn, 0, R.size());
        return std::string(textIn);
    }
    // The chosen ranges never overlap: copy the text once, putting each replacement in place.
    std::vector<Hit> byStart = chosen;
    // The chosen hits come ordered by score, but copying needs them in text order.
    std::sort(byStart.begin(), byStart.end(), [](const Hit& a, const Hit& b) { return a.start < b.start; });
    std::string joined;
    joined.reserve(textIn.size() + 16 * byStart.size());
    std::size_t next = 0;
    for (const auto& m : byStart) {
        for (std::size_t k = next; k < m.start; ++k)
            joined += p.chars[k];
        const std::string& word = R[m.order].word;
        // Technical words get a space on each side to set them off from CJK text; doubled spaces
        // and those before closing punctuation are removed by normalizeSpaces.
        if (isTechnicalWord(word))
            joined += " " + word + " ";
        else
            joined += word;
        next = m.end;
    }
    for (std::size_t k = next; k < n; ++k)
        joined += p.chars[k];
    std::string result = normalizeSpaces(joined);
    if (onUse) {
        std::vector<std::string> used;
        // Reports each word once, ignoring case, in order of acceptance with the best scores
        // first. The callback does not run when nothing was replaced.
        std::set<std::string> seen;
        for (const auto& m : chosen)
            if (seen.insert(rb_text::lower(R[m.order].word)).second) used.push_back(R[m.order].word);
        onUse(used);
    }
    log(textIn, result, chosen.size(), R.size());
    return result;
}

}  // namespace kh
