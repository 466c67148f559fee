/*
 * Replaces stretches of a text that match a hotword's reading with the hotword itself. apply drops
 * readings that contradict each other, splits the text into graphemes, folds them to integers and
 * collects candidate ranges, first exact ones and then, for readings without an accepted exact
 * hit, ones a single edit away. choose reduces the candidates to ranges that do not overlap, which
 * are then put into the text from the back, and normalizeSpaces tidies the result. Ranges are
 * half-open grapheme indexes, not byte offsets, and text and readings must share one Interner for
 * their integers to be comparable.
 */
#include "boost/recognition_boost_post_processor.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <unordered_map>

#include "base/debug_log.h"
#include "boost/text_units.h"

namespace kh::boost {

namespace {

using Records = std::vector<StoredRecognitionHotword>;

bool isTechnicalChar(std::string_view ch) {
    if (ch.size() != 1) return false;
    const char c = ch[0];
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("._+#/-").find(c) != std::string_view::npos;
}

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
    return text::nfc(text::lower(ch));
}

// Interns folded characters so that comparisons are integer comparisons.
class Interner {
public:
    // The argument is evaluated before the insertion, so new strings get 0, 1, 2 and so on; for a
    // known string emplace inserts nothing and the old number is returned.
    int id(const std::string& folded) { return ids_.emplace(folded, int(ids_.size())).first->second; }
    std::vector<int> fold(const std::vector<std::string>& chars) {
        std::vector<int> out;
        out.reserve(chars.size());
        for (const auto& c : chars) out.push_back(id(foldChar(c)));
        return out;
    }

private:
    std::unordered_map<std::string, int> ids_;
};

struct Prepared {
    std::vector<std::string> chars;
    std::vector<int> folded;
    std::vector<std::size_t> termPrefix;  // terminators among chars[0..k)
    std::vector<bool> technical;
    std::vector<bool> terminator;

    // The counts at both ends differ only if a terminator lies between them. For 你好。再见 termPrefix
    // is 0,0,0,1,1,1, so the range 1 to 4 compares 0 with 1 and contains one.
    bool hasTerminator(std::size_t s, std::size_t e) const { return termPrefix[e] != termPrefix[s]; }
    // Widens the range on both sides up to the nearest terminators, which stay outside; without
    // any, the result is the whole text.
    std::pair<std::size_t, std::size_t> sentenceRange(std::size_t s, std::size_t e) const {
        std::size_t a = s;
        while (a > 0 && !terminator[a - 1]) --a;
        std::size_t b = e;
        while (b < chars.size() && !terminator[b]) ++b;
        return {a, b};
    }
};

// An empty needle counts as found, so through acceptable a hotword without characters never
// replaces anything. The subtraction is unsigned and needs from <= to.
bool containsSeq(const std::vector<int>& hay, std::size_t from, std::size_t to, const std::vector<int>& needle) {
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
    if (la > lb + 1 || lb > la + 1) return 2;
    // After the common prefix the one allowed edit must be spent at the first difference, so the
    // tails have to be equal. For abcd and abd the prefix is 2; skipping c leaves d and d, which
    // gives 1.
    std::size_t i = 0;
    while (i < la && i < lb && a[i] == b[i]) ++i;
    if (i == la && i == lb) return 0;
    auto restEqual = [](const int* x, std::size_t lx, const int* y, std::size_t ly) {
        return lx == ly && std::equal(x, x + lx, y);
    };
    if (la == lb) return restEqual(a + i + 1, la - i - 1, b + i + 1, lb - i - 1) ? 1 : 2;
    if (la > lb) return restEqual(a + i + 1, la - i - 1, b + i, lb - i) ? 1 : 2;
    return restEqual(a + i, la - i, b + i + 1, lb - i - 1) ? 1 : 2;
}

// Decides whether a range may be replaced. A technical character on either side means that the
// range is part of a longer token, as log is in blog. The terminator test comes before
// sentenceRange, which does not look inside the range. A sentence that already contains the
// hotword is left alone.
bool acceptable(const Prepared& p, std::size_t s, std::size_t e, const std::vector<int>& replacementFolded) {
    if (s > 0 && p.technical[s - 1]) return false;
    if (e < p.chars.size() && p.technical[e]) return false;
    if (p.hasTerminator(s, e)) return false;
    const auto [a, b] = p.sentenceRange(s, e);
    return !containsSeq(p.folded, a, b, replacementFolded);
}

// The texts are written out only with the variable set to 1; otherwise the log holds just counts.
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

bool RecognitionBoostPostProcessor::isTechnicalWord(std::string_view word) {
    for (char c : word)
        if (isTechnicalChar(std::string_view(&c, 1))) return true;
    return false;
}

bool RecognitionBoostPostProcessor::isCJKPhrase(std::string_view word) { return text::hasCJKScalar(word); }

// Removes readings that would turn two hotwords into each other: A has B as a reading and B has A.
// If one word is technical and the other CJK, only the direction towards the technical word
// survives; otherwise both go. With GitHub and 吉特 naming each other, 吉特 still becomes GitHub but
// not the reverse. Hotwords left without readings are dropped.
Records RecognitionBoostPostProcessor::filterReverseConflicts(const Records& records) {
    std::map<std::string, std::size_t> index;  // lower-cased word -> first record
    for (std::size_t k = 0; k < records.size(); ++k) index.emplace(text::lower(records[k].word), k);
    std::set<std::string> blocked;
    auto pairKey = [](const std::string& w, const std::string& r) { return w + "|" + r; };
    for (const auto& A : records) {
        const std::string aw = text::lower(A.word);
        for (const auto& r : A.readings) {
            const std::string lr = text::lower(r);
            auto it = index.find(lr);
            if (it == index.end()) continue;
            const auto& B = records[it->second];
            const std::string bw = text::lower(B.word);
            const bool reverse = std::any_of(B.readings.begin(), B.readings.end(),
                                             [&](const std::string& br) { return text::lower(br) == aw; });
            if (!reverse) continue;
            if (isTechnicalWord(A.word) && isCJKPhrase(B.word)) {
                blocked.insert(pairKey(bw, aw));
            } else if (isCJKPhrase(A.word) && isTechnicalWord(B.word)) {
                blocked.insert(pairKey(aw, bw));
            } else {
                blocked.insert(pairKey(bw, aw));
                blocked.insert(pairKey(aw, lr));
            }
        }
    }
    Records out;
    for (const auto& rec : records) {
        StoredRecognitionHotword copy = rec;
        const std::string w = text::lower(rec.word);
        copy.readings.clear();
        for (const auto& r : rec.readings)
            if (!blocked.count(pairKey(w, text::lower(r)))) copy.readings.push_back(r);
        if (!copy.readings.empty()) out.push_back(std::move(copy));
    }
    return out;
}

// Edit distance over two rows, turned into a share of the longer length. kitten and sitting differ
// by 3 edits over 7 characters, so the ratio is 1 - 3/7, about 0.57. Two empty inputs return 1
// early, before a division by zero.
double RecognitionBoostPostProcessor::levenshteinRatio(const std::vector<std::string>& a,
                                                       const std::vector<std::string>& b) {
    if (a.empty()) return b.empty() ? 1.0 : 0.0;
    if (b.empty()) return 0.0;
    std::vector<std::size_t> prev(b.size() + 1), cur(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) prev[j] = j;
    for (std::size_t i = 0; i < a.size(); ++i) {
        cur[0] = i + 1;
        for (std::size_t j = 0; j < b.size(); ++j)
            cur[j + 1] = a[i] == b[j] ? prev[j] : 1 + std::min({prev[j], prev[j + 1], cur[j]});
        std::swap(prev, cur);
    }
    return 1.0 - double(prev[b.size()]) / double(std::max(a.size(), b.size()));
}

// Picks the matches to apply: first at most one per identical range, then greedily by score, with
// the leftmost first on a tie, skipping what overlaps an accepted one. The result is in score
// order, not text order.
std::vector<RecognitionBoostPostProcessor::Match> RecognitionBoostPostProcessor::choose(
    const std::vector<Match>& matches) {
    // Groups of identical ranges, in the order of their first member.
    std::vector<std::vector<Match>> groups;
    std::map<std::pair<std::size_t, std::size_t>, std::size_t> groupOf;
    for (const auto& m : matches) {
        auto [it, fresh] = groupOf.emplace(std::make_pair(m.start, m.end), groups.size());
        if (fresh) groups.emplace_back();
        groups[it->second].push_back(m);
    }
    std::vector<Match> yielded;
    for (auto& g : groups) {
        std::stable_sort(g.begin(), g.end(), [](const Match& x, const Match& y) {
            if (x.score != y.score) return x.score > y.score;
            return x.order < y.order;
        });
        // Two candidates for the same range closer than 0.08 are ambiguous, and neither is used.
        // 1.0 against 0.9 is decided, 0.91 against 0.9 is not.
        if (g.size() == 1 || g[0].score - g[1].score >= 0.08) yielded.push_back(g[0]);
    }
    std::stable_sort(yielded.begin(), yielded.end(), [](const Match& x, const Match& y) {
        if (x.score != y.score) return x.score > y.score;
        return x.start < y.start;
    });
    std::vector<Match> accepted;
    for (const auto& m : yielded) {
        const bool overlaps = std::any_of(accepted.begin(), accepted.end(), [&](const Match& a) {
            return m.end > m.start && a.end > a.start && m.start < a.end && a.start < m.end;
        });
        if (!overlaps) accepted.push_back(m);
    }
    return accepted;
}

std::string RecognitionBoostPostProcessor::normalizeSpaces(std::string_view in) {
    // 1. runs of two or more spaces become one
    std::string s1;
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] == ' ' && !s1.empty() && s1.back() == ' ' && i > 0 && in[i - 1] == ' ') continue;
        s1 += in[i];
    }
    // 2. no space before a comma, full stop, exclamation or question mark, semicolon or enumeration comma
    static const std::vector<std::string> closers = {"，", "。", "！", "？", "!", "?", "；", ";", "、", ",", "."};
    std::string s2;
    for (std::size_t i = 0; i < s1.size(); ++i) {
        if (s1[i] == ' ') {
            // Looking just past this one space is enough because step 1 left no runs.
            const std::string_view rest = std::string_view(s1).substr(i + 1);
            const bool beforeCloser = std::any_of(closers.begin(), closers.end(), [&](const std::string& c) {
                return rest.substr(0, c.size()) == c;
            });
            if (beforeCloser) continue;
        }
        s2 += s1[i];
    }
    // 3. no space after an opening parenthesis
    std::string s3;
    for (std::size_t i = 0; i < s2.size(); ++i) {
        s3 += s2[i];
        // The full-width parenthesis has three bytes, so the test on the copied text succeeds only
        // once its last byte has arrived.
        const std::string_view sofar(s3);
        const bool opener = sofar.ends_with("(") || sofar.ends_with("（");
        if (opener && i + 1 < s2.size() && s2[i + 1] == ' ' &&
            (s2[i] == '(' || std::string_view(s2).substr(0, i + 1).ends_with("（")))
            ++i;
    }
    // 4. spaces and tabs trimmed at both ends
    const auto b = s3.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    const auto e = s3.find_last_not_of(" \t");
    return s3.substr(b, e - b + 1);
}

// Returns the text with hotwords put in, or the input byte for byte when nothing is replaced;
// spaces are normalised and onUse is called only after at least one replacement.
std::string RecognitionBoostPostProcessor::apply(std::string_view textIn, const Records& hotwords,
                                                 const OnUse& onUse) {
    Records usable;
    for (const auto& h : hotwords)
        if (h.state == RecognitionBoostHotwordState::active && !h.readings.empty()) usable.push_back(h);
    const Records R = filterReverseConflicts(usable);
    if (textIn.empty() || R.empty()) return std::string(textIn);

    Interner interner;
    Prepared p;
    p.chars = text::graphemes(textIn);
    p.folded = interner.fold(p.chars);
    const std::size_t n = p.chars.size();
    p.technical.resize(n);
    p.terminator.resize(n);
    p.termPrefix.assign(n + 1, 0);
    for (std::size_t k = 0; k < n; ++k) {
        p.technical[k] = isTechnicalChar(p.chars[k]);
        p.terminator[k] = isTerminator(p.chars[k]);
        p.termPrefix[k + 1] = p.termPrefix[k] + (p.terminator[k] ? 1 : 0);
    }

    std::vector<Match> all;
    for (std::size_t order = 0; order < R.size(); ++order) {
        const auto& rec = R[order];
        const std::vector<int> wordFolded = interner.fold(text::graphemes(rec.word));
        for (const auto& reading : rec.readings) {
            const auto rc = text::graphemes(reading);
            const bool allCJK = !rc.empty() && std::all_of(rc.begin(), rc.end(), [](const std::string& c) {
                return text::isAllCJK(c);
            });
            if (allCJK) {
                if (rc.size() < 2 || rc.size() > 12) continue;
            } else {
                if (text::splitWhite(reading).size() > 4 || rc.size() > 32) continue;
            }
            const std::vector<int> r = interner.fold(rc);
            const std::size_t rn = r.size();
            if (rn == 0) continue;
            bool exactFound = false;
            // Exact pass: non-overlapping occurrences, ignoring case.
            for (std::size_t k = 0; k + rn <= n;) {
                if (p.folded[k] == r[0] && std::equal(r.begin(), r.end(), p.folded.begin() + long(k))) {
                    if (acceptable(p, k, k + rn, wordFolded)) {
                        all.push_back({k, k + rn, rec.word, rec.word, 1.0, order});
                        exactFound = true;
                    }
                    k += rn;
                } else {
                    ++k;
                }
            }
            if (exactFound) continue;
            // Two-character CJK readings match exactly or not at all: a single substitution there
            // would leave only half of the reading.
            const bool fuzzy = !allCJK || rn > 2;
            if (!fuzzy) continue;
            // One edit changes the length by at most one, so only windows of rn - 1 to rn + 1
            // graphemes can match, limited to 3 to 12. A reading of 10 tries 9, 10 and 11; one of
            // 14 would need 13 to 12 and is skipped.
            const std::size_t shortest = std::max<std::size_t>(rn > 0 ? rn - 1 : 0, 3);
            const std::size_t longest = std::min<std::size_t>(rn + 1, 12);
            if (longest < shortest) continue;
            for (std::size_t s = 0; s < n; ++s) {
                // Within one edit, one of the first two characters lines up with the reading's.
                const int w0 = p.folded[s];
                // -1 and -2 mark a missing second character; they differ from each other and from
                // every id, which starts at 0, so a missing character matches nothing.
                const int w1 = s + 1 < n ? p.folded[s + 1] : -1;
                const int r1 = rn > 1 ? r[1] : -2;
                if (!(w0 == r[0] || w1 == r1 || w1 == r[0] || w0 == r1)) continue;
                for (std::size_t len = shortest; len <= longest; ++len) {
                    if (s + len > n) break;
                    if (p.hasTerminator(s, s + len)) break;
                    const int d = editDistanceUpToOne(p.folded.data() + s, len, r.data(), rn);
                    if (d > 1) continue;
                    const double ratio = 1.0 - double(d) / double(std::max(len, rn));
                    // With one edit the longer side needs at least 9 graphemes: 1 - 1/9 is 0.889
                    // and passes, 1 - 1/8 is 0.875 and fails.
                    if (ratio < 0.88) continue;
                    if (acceptable(p, s, s + len, wordFolded))
                        all.push_back({s, s + len, rec.word, rec.word, ratio, order});
                }
            }
        }
    }

    const auto chosen = choose(all);
    if (chosen.empty()) {
        log(textIn, textIn, 0, R.size());
        return std::string(textIn);
    }
    std::vector<Match> byStart = chosen;
    // Working from the back keeps the smaller indexes valid, since each replacement turns its
    // whole range into a single element. This relies on choose returning no overlaps.
    std::sort(byStart.begin(), byStart.end(), [](const Match& a, const Match& b) { return a.start > b.start; });
    std::vector<std::string> chars = p.chars;
    for (const auto& m : byStart) {
        // The padding separates a technical word from its neighbours, and normalizeSpaces removes
        // what is too much: 打开吉特哈布， becomes 打开 GitHub ， and then 打开 GitHub，.
        const std::string rep = isTechnicalWord(m.replacement) ? " " + m.replacement + " " : m.replacement;
        chars.erase(chars.begin() + long(m.start), chars.begin() + long(m.end));
        chars.insert(chars.begin() + long(m.start), rep);
    }
    std::string joined;
    for (const auto& c : chars) joined += c;
    std::string result = normalizeSpaces(joined);
    if (onUse) {
        std::vector<std::string> used;
        std::set<std::string> seen;
        // Reports each hotword once, ignoring case, in the order of choose, while the logged count
        // includes repeats.
        for (const auto& m : chosen)
            if (seen.insert(text::lower(m.hotword)).second) used.push_back(m.hotword);
        onUse(used);
    }
    log(textIn, result, chosen.size(), R.size());
    return result;
}

}  // namespace kh::boost
