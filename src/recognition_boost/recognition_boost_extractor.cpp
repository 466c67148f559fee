/*
 * Compares a recognised text with its revised form and turns the differences into hotwords,
 * reading pairs, additions and deletions. Both texts are cut into tokens, aligned by longest
 * common subsequence, and neighbouring changes are joined into groups; each group is then judged
 * by its kind. Opcodes hold index ranges into the two token lists, so the later steps need the
 * very lists the alignment was made from. Only replacements supply hotwords, and a Chinese one
 * must also agree in pronunciation with the text it replaced.
 */
#include "recognition_boost/recognition_boost_extractor.h"

#include <algorithm>
#include <unordered_map>

#include "recognition_boost/pinyin.h"
#include "recognition_boost/text_units.h"

namespace kh {

namespace {

using Tokens = std::vector<std::string>;
using OpTag = RecognitionBoostExtractor::OpTag;

// These characters may continue a Latin token but not start one, which keeps "C++", "node.js" and
// "read/write" in one piece.
bool isTechnicalExtra(std::string_view ch) {
    return ch.size() == 1 && std::string_view("._+#/-").find(ch[0]) != std::string_view::npos;
}

bool trimSetCp(char32_t cp) {
    return rb_text::cpIsWhitespaceOrNewline(cp) || rb_text::cpIsPunctuation(cp) || cp == U'_';
}

// Joins the half-open range from..to; an empty range gives an empty string.
std::string join(const Tokens& t, std::size_t from, std::size_t to, std::string_view sep = {}) {
    std::string out;
    for (std::size_t k = from; k < to; ++k) {
        if (k > from) out += sep;
        out += t[k];
    }
    return out;
}

// Keeps the first of equal values and their order. It compares every pair, so a type needs only
// ==, but the cost grows with the square of the list.
template <class T>
std::vector<T> dedupe(const std::vector<T>& in) {
    std::vector<T> out;
    for (const auto& v : in)
        if (std::find(out.begin(), out.end(), v) == out.end()) out.push_back(v);
    return out;
}

std::string cjkOnly(std::string_view s) {
    std::string out;
    for (const auto& g : rb_text::graphemes(s))
        if (rb_text::isAllCJK(g)) out += g;
    return out;
}

// One joined change: wrong holds its tokens from the first text, right those from the second.
// Either may be empty.
struct Group {
    OpTag tag;
    Tokens wrong;
    Tokens right;
};

// Joins changes that touch or have only separators between them. Turning "murge sort" into "Merge
// Sort" gives replace, an equal space, replace; the result is one group with "murge sort" and
// "Merge Sort", so the phrase isn't split into two unrelated words.
std::vector<Group> mergeAdjacentChanges(const std::vector<RecognitionBoostExtractor::Opcode>& ops,
                                        const Tokens& a, const Tokens& b) {
    std::vector<Group> out;
    std::optional<Group> pending;
    for (const auto& op : ops) {
        if (op.tag != OpTag::equal) {
            Tokens w(a.begin() + op.i1, a.begin() + op.i2);
            Tokens r(b.begin() + op.j1, b.begin() + op.j2);
            if (!pending) {
                pending = Group{op.tag, std::move(w), std::move(r)};
            } else {
                pending->wrong.insert(pending->wrong.end(), w.begin(), w.end());
                pending->right.insert(pending->right.end(), r.begin(), r.end());
                // A deletion next to an insertion amounts to a replacement; the same holds for any
                // other mix of tags.
                if (pending->tag != op.tag) pending->tag = OpTag::replace;
            }
            continue;
        }
        // An equal run that is empty after trimming consists of separators. It joins the pending
        // group on both sides, keeping the spacing; any other equal run closes the group. A
        // separator left at the end of a group is trimmed in extract().
        const std::string run = RecognitionBoostExtractor::clean(join(a, op.i1, op.i2));
        if (!run.empty()) {
            if (pending) out.push_back(std::move(*pending));
            pending.reset();
        } else if (pending) {
            pending->wrong.insert(pending->wrong.end(), a.begin() + op.i1, a.begin() + op.i2);
            pending->right.insert(pending->right.end(), b.begin() + op.j1, b.begin() + op.j2);
        }
    }
    if (pending) out.push_back(std::move(*pending));
    return out;
}

}  // namespace

// Cuts the text into Latin words, numbers, runs of white space and single other characters. No
// character is dropped, so joining the tokens without a separator gives the text back. For example
// "用Qt 6.5吧" becomes "用", "Qt", " ", "6.5" and "吧".
std::vector<std::string> RecognitionBoostExtractor::tokenize(std::string_view textIn) {
    const auto g = rb_text::graphemes(textIn);
    Tokens out;
    std::size_t i = 0;
    const std::size_t n = g.size();
    while (i < n) {
        std::size_t j = i + 1;
        if (rb_text::isASCIILetter(g[i])) {
            while (j < n &&
                   (rb_text::isASCIILetter(g[j]) || rb_text::isASCIIDigit(g[j]) || isTechnicalExtra(g[j])))
                ++j;
        } else if (rb_text::isNumber(g[i])) {
            // A number takes in one dot at most: "1.2.3" becomes "1.2", "." and "3".
            bool dot = false;
            while (j < n) {
                if (rb_text::isNumber(g[j])) {
                    ++j;
                } else if (g[j] == "." && !dot) {
                    dot = true;
                    ++j;
                } else {
                    break;
                }
            }
        } else if (!rb_text::isWhite(g[i])) {
            // a single character
        } else {
            while (j < n && rb_text::isWhite(g[j]))
                ++j;
        }
        std::string tok;
        for (std::size_t k = i; k < j; ++k)
            tok += g[k];
        out.push_back(std::move(tok));
        i = j;
    }
    return out;
}

// Returns ranges that cover both lists from start to end in order, without gaps or overlaps. Equal
// ranges come from a longest common subsequence, and whatever lies between them is a change.
std::vector<RecognitionBoostExtractor::Opcode> RecognitionBoostExtractor::opcodes(const Tokens& aIn,
                                                                                  const Tokens& bIn) {
    // Tokens compare by canonical equivalence: intern their NFC forms.
    std::unordered_map<std::string, int> ids;
    auto intern = [&](const Tokens& t) {
        std::vector<int> out;
        out.reserve(t.size());
        for (const auto& s : t)
            out.push_back(ids.emplace(rb_text::nfc(s), int(ids.size())).first->second);
        return out;
    };
    const std::vector<int> a = intern(aIn), b = intern(bIn);
    const std::size_t n = a.size(), m = b.size();
    // Cell (i, j) holds the length of the longest common subsequence of a from i on and b from j
    // on. The extra row and column stay 0 as the end condition, and filling from the back means
    // the cells needed are ready. Memory grows with the product of both lengths, which is why
    // extract() checks it first.
    std::vector<std::uint32_t> L((n + 1) * (m + 1), 0);
    auto at = [&](std::size_t i, std::size_t j) -> std::uint32_t& { return L[i * (m + 1) + j]; };
    for (std::size_t ii = n; ii-- > 0;)
        for (std::size_t jj = m; jj-- > 0;)
            at(ii, jj) = a[ii] == b[jj] ? at(ii + 1, jj + 1) + 1 : std::max(at(ii + 1, jj), at(ii, jj + 1));

    std::vector<std::pair<std::size_t, std::size_t>> matches;
    if (n > 0 && m > 0) {
        std::size_t i = 0, j = 0;
        while (i < n && j < m) {
            if (a[i] == b[j]) {
                matches.emplace_back(i, j);
                if (i + 1 == n || j + 1 == m) break;
                ++i;
                ++j;
            } else if (at(i + 1, j) >= at(i, j + 1)) {
                ++i;
            } else {
                ++j;
            }
        }
    }
    std::vector<Opcode> raw;
    std::size_t i0 = 0, j0 = 0;
    auto tagFor = [](std::size_t i0_, std::size_t i_, std::size_t j0_, std::size_t j_) {
        // The side whose range is empty decides the tag. Callers make sure that at least one side
        // isn't empty.
        if (i_ == i0_) return OpTag::insert;
        if (j_ == j0_) return OpTag::del;
        return OpTag::replace;
    };
    for (const auto& [i, j] : matches) {
        // Everything between the previous match and this one becomes a single change.
        if (i0 < i || j0 < j) raw.push_back({tagFor(i0, i, j0, j), i0, i, j0, j});
        raw.push_back({OpTag::equal, i, i + 1, j, j + 1});
        i0 = i + 1;
        j0 = j + 1;
    }
    // What follows the last match, or both whole lists when nothing matched.
    if (i0 < n || j0 < m) raw.push_back({tagFor(i0, n, j0, m), i0, n, j0, m});

    std::vector<Opcode> out;
    for (const auto& op : raw) {
        // Matches were added one token at a time; adjoining ones become one range, so equal 0..1
        // and 1..2 turn into 0..2.
        if (op.tag == OpTag::equal && !out.empty() && out.back().tag == OpTag::equal &&
            out.back().i2 == op.i1 && out.back().j2 == op.j1) {
            out.back().i2 = op.i2;
            out.back().j2 = op.j2;
        } else {
            out.push_back(op);
        }
    }
    return out;
}

std::string RecognitionBoostExtractor::clean(std::string_view t) {
    return rb_text::trimCodePoints(t, trimSetCp);
}

// Keeps rewritten sentences from passing as a corrected word. The replaced text may hold no listed
// punctuation or line break, and its length may be at most 8 characters or twice the correction,
// whichever is more: 8 for a correction of 3 characters, 12 for one of 6.
bool RecognitionBoostExtractor::isTightReplacementPair(std::string_view wrong, std::string_view correct) {
    if (wrong.empty() || correct.empty()) return false;
    static const std::vector<std::string> forbidden = {"，", "、", "。", "！", "？", "?",
                                                       "!",  "；", ";",  "\n", "\r"};
    const auto wg = rb_text::graphemes(wrong);
    for (const auto& g : wg)
        if (std::find(forbidden.begin(), forbidden.end(), g) != forbidden.end()) return false;
    return wg.size() <= std::max<std::size_t>(8, 2 * rb_text::length(correct));
}

// Accepts the same characters as the Latin branch of tokenize(). A phrase with a space in it is
// therefore not a Latin token.
bool RecognitionBoostExtractor::isLatinToken(std::string_view token) {
    const auto g = rb_text::graphemes(token);
    if (g.empty() || !rb_text::isASCIILetter(g[0])) return false;
    return std::all_of(g.begin(), g.end(), [](const std::string& c) {
        return rb_text::isASCIILetter(c) || rb_text::isASCIIDigit(c) || isTechnicalExtra(c);
    });
}

// Repeats until no suffix fits, so "部署了吗" loses "吗" and then "了" and leaves "部署". A text made up
// of suffixes alone ends up empty; the loop ends because each round shortens the string.
std::string RecognitionBoostExtractor::stripChineseFillerSuffix(std::string_view t) {
    static const std::vector<std::string> suffixes = {"一下吧", "一下吗", "一下", "吧",
                                                      "吗",     "呢",     "的",   "了"};
    std::string s(t);
    bool again = true;
    while (again) {
        again = false;
        for (const auto& suf : suffixes) {
            if (s.size() >= suf.size() && s.compare(s.size() - suf.size(), suf.size(), suf) == 0) {
                s.resize(s.size() - suf.size());
                again = true;
                break;
            }
        }
    }
    return s;
}

// Accepts a word of 2 to 12 characters, counted without filler suffixes, when the replaced text
// has the same length and the same pinyin syllables. Without a reading the answer is no, since a
// sound match can't be shown.
bool RecognitionBoostExtractor::isLikelyChineseHotword(std::string_view t,
                                                       const std::optional<std::string>& reading) {
    const std::string s = stripChineseFillerSuffix(t);
    const std::size_t len = rb_text::length(s);
    if (len < 2 || len > 12 || !reading) return false;
    // The reading loses everything that isn't CJK and its fillers too, so that stray spaces or a
    // final "吧" don't spoil the length comparison.
    const std::string r = stripChineseFillerSuffix(cjkOnly(*reading));
    if (rb_text::length(r) != len) return false;
    return pinyinSyllables(r) == pinyinSyllables(s);
}

// The order of the tests matters: Latin tokens need two characters, and pure CJK text is settled
// by the pronunciation test when Chinese is allowed. Anything else, CJK text with allowChinese off
// included, needs two characters, a letter and something other than digits.
bool RecognitionBoostExtractor::isLikelyProperNoun(std::string_view t, bool allowChinese,
                                                   const std::optional<std::string>& reading) {
    if (t.empty()) return false;
    if (isLatinToken(t)) return rb_text::length(t) >= 2;
    const auto g = rb_text::graphemes(t);
    if (allowChinese &&
        std::all_of(g.begin(), g.end(), [](const std::string& c) { return rb_text::isAllCJK(c); }))
        return isLikelyChineseHotword(t, reading);
    if (std::none_of(g.begin(), g.end(), [](const std::string& c) { return rb_text::isLetter(c); }))
        return false;
    if (g.size() < 2) return false;
    return std::any_of(g.begin(), g.end(), [](const std::string& c) { return !rb_text::isNumber(c); });
}

// Collects Latin words and phrases first, and tries the Chinese word and then the whole text only
// while nothing was found. "merge sort" gives "merge", "sort" and "merge sort".
std::vector<std::string> RecognitionBoostExtractor::candidatesFrom(
    std::string_view textIn, bool allowChinese, const std::optional<std::string>& reading) {
    const std::string t = clean(textIn);
    if (t.empty()) return {};
    std::vector<std::string> cands;
    Tokens run;
    auto flush = [&] {
        // A run of one token is already a candidate by itself. Single letters count only within a
        // run: "plan B" gives "plan" and "plan B", but not "B".
        if (run.size() >= 2) {
            const std::string phrase = join(run, 0, run.size(), " ");
            if (isLikelyProperNoun(phrase, allowChinese, std::nullopt)) cands.push_back(phrase);
        }
        run.clear();
    };
    for (const auto& tok : tokenize(t)) {
        if (isLatinToken(tok)) {
            if (rb_text::length(tok) >= 2) cands.push_back(tok);
            run.push_back(tok);
        } else if (rb_text::isWhite(tok)) {
            // a run continues across white space
        } else {
            flush();
        }
    }
    flush();
    if (allowChinese && cands.empty()) {
        const std::string h = cjkOnly(t);
        if (isLikelyChineseHotword(h, reading)) cands.push_back(h);
    }
    // Last resort for mixed text such as "4K屏", where neither the lone Latin letter nor the lone
    // CJK character is enough.
    if (cands.empty() && isLikelyProperNoun(t, allowChinese, reading)) cands.push_back(t);
    return dedupe(cands);
}

// Drops a phrase that equals one word of another phrase, ignoring case: "merge", "sort" and "merge
// sort" leave "merge sort". Since the comparison is with single words, a phrase containing a space
// is kept even inside a longer one.
std::vector<std::string> RecognitionBoostExtractor::dedupePhrases(const std::vector<std::string>& phrases) {
    const auto unique = dedupe(phrases);
    std::vector<std::string> lowered;
    for (const auto& p : unique)
        lowered.push_back(rb_text::lower(p));
    std::vector<std::string> out;
    for (std::size_t i = 0; i < unique.size(); ++i) {
        bool covered = false;
        for (std::size_t k = 0; k < unique.size() && !covered; ++k) {
            // Spellings that differ only in case would cover each other and both vanish, so they
            // are not compared.
            if (lowered[k] == lowered[i]) continue;
            std::size_t start = 0;
            const std::string& q = lowered[k];
            while (start <= q.size() && !covered) {
                std::size_t end = q.find(' ', start);
                if (end == std::string::npos) end = q.size();
                if (end > start && q.compare(start, end - start, lowered[i]) == 0 &&
                    end - start == lowered[i].size())
                    covered = true;
                start = end + 1;
            }
        }
        if (!covered) out.push_back(unique[i]);
    }
    return out;
}

// For "use murge sort" revised to "use Merge Sort", the equal "use " is left out and one
// replacement remains. Its candidates are "Merge", "Sort" and "Merge Sort", the hotwords shrink to
// "Merge Sort", and the reading pairs "murge sort" with it.
RecognitionBoostExtraction RecognitionBoostExtractor::extract(std::string_view asr,
                                                              std::string_view revised) {
    const Tokens a = tokenize(asr), b = tokenize(revised);
    // Tested before the table in opcodes() is allocated: 999 and 1,999 tokens would need 1,000 ×
    // 2,000 = 2,000,000 cells. Above the maximum the result is empty.
    if ((a.size() + 1) * (b.size() + 1) > kMaxCells) return {};
    const auto groups = mergeAdjacentChanges(opcodes(a, b), a, b);
    RecognitionBoostExtraction e;
    std::vector<std::string> hotwords;
    for (const auto& gr : groups) {
        const std::string wrong = clean(join(gr.wrong, 0, gr.wrong.size()));
        const std::string right = clean(join(gr.right, 0, gr.right.size()));
        switch (gr.tag) {
            case OpTag::insert: {
                // An insertion replaced nothing, so there is no reading to check Chinese words
                // against. Its candidates go into additions and not into the hotwords.
                auto c = candidatesFrom(right, false, std::nullopt);
                if (!c.empty()) e.additions.push_back({right, std::move(c)});
                break;
            }
            case OpTag::del:
                if (!wrong.empty()) e.deletions.push_back(wrong);
                break;
            case OpTag::replace: {
                // Both sides are empty after trimming when only punctuation or spacing changed.
                if (wrong.empty() && right.empty()) break;
                std::vector<std::string> c;
                // The replaced text serves as the reading. A pair that isn't tight is still
                // reported as a replacement, but without candidates, and so gives no reading or
                // hotword.
                if (isTightReplacementPair(wrong, right)) c = candidatesFrom(right, true, wrong);
                e.replacements.push_back({wrong, right, c});
                if (!wrong.empty() && !c.empty()) e.readings.push_back({wrong, right});
                hotwords.insert(hotwords.end(), c.begin(), c.end());
                break;
            }
            case OpTag::equal:
                break;
        }
    }
    // Runs over the candidates of all groups together, so a single word from one replacement gives
    // way to a phrase containing it from another.
    e.hotwords = dedupePhrases(hotwords);
    e.readings = dedupe(e.readings);
    e.deletions = dedupe(e.deletions);
    return e;
}

}  // namespace kh
