// The rewriting takes shortcuts for speed (an index of character positions, a start filter for
// the approximate pass, an edit distance that stops after one edit). This compares it with a
// plain reading of the rules on many generated texts.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "recognition_boost/recognition_boost_post_processor.h"
#include "recognition_boost/text_units.h"
#include "support/log_capture.h"

using namespace kh;
using Strings = std::vector<std::string>;
using Match = RecognitionBoostPostProcessor::Match;

namespace {

// Works on one grapheme at a time so that entry k here belongs to entry k of graphemes(s).
// reference() depends on this: it finds matches in the lowered list and cuts them out of the
// original one by the same index.
Strings lowerChars(const std::string& s) {
    Strings g = rb_text::graphemes(s);
    for (auto& c : g)
        c = rb_text::nfc(rb_text::lower(c));
    return g;
}

// True for one-byte characters that can belong to a Latin word, number or identifier. A CJK
// character takes several bytes, so it leaves a neighbouring match free, while a letter or digit
// blocks it. The cast matters because isalnum is undefined for a negative char.
bool technical(const std::string& c) {
    return c.size() == 1 && (std::isalnum(static_cast<unsigned char>(c[0])) ||
                             std::string("._+#/-").find(c[0]) != std::string::npos);
}

// Marks where a sentence ends. The comma "，" does not end one, and "." belongs to technical()
// instead.
bool terminator(const std::string& c) {
    return c == "。" || c == "！" || c == "？" || c == "!" || c == "?" || c == "；" || c == ";" || c == "\n";
}

// Settles competing matches in two rounds: first one winner or none for each identical span, then
// a greedy pass that accepts winners from the highest score down and drops those overlapping an
// accepted one.
std::vector<Match> naiveChoose(const std::vector<Match>& matches) {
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
            return x.score != y.score ? x.score > y.score : x.order < y.order;
        });
        // The winner must lead by 0.08. Scores 1.0 and 0.9 on one span yield the first; 1.0 and
        // 1.0, from two hotwords sharing a reading, differ by 0 and yield nothing.
        if (g.size() == 1 || g[0].score - g[1].score >= 0.08) yielded.push_back(g[0]);
    }
    std::stable_sort(yielded.begin(), yielded.end(), [](const Match& x, const Match& y) {
        return x.score != y.score ? x.score > y.score : x.start < y.start;
    });
    std::vector<Match> accepted;
    for (const auto& m : yielded) {
        bool overlaps = false;
        // Spans are half-open: 0 to 3 and 3 to 5 touch without overlapping, since 3 < 3 fails.
        for (const auto& a : accepted)
            overlaps |= m.end > m.start && a.end > a.start && m.start < a.end && a.start < m.end;
        if (!overlaps) accepted.push_back(m);
    }
    return accepted;
}

std::string reference(const std::string& input, const std::vector<StoredRecognitionHotword>& records,
                      Strings& used) {
    std::vector<StoredRecognitionHotword> usable;
    for (const auto& h : records)
        if (h.state == RecognitionBoostHotwordState::active && !h.readings.empty()) usable.push_back(h);
    // The conflict filter is the processor's own, as are levenshteinRatio, isTechnicalWord and
    // normalizeSpaces below, so this comparison does not test those independently. A record's
    // index in R becomes the order that breaks ties.
    const auto R = RecognitionBoostPostProcessor::filterReverseConflicts(usable);
    if (input.empty() || R.empty()) return input;
    const Strings chars = rb_text::graphemes(input);
    const Strings low = lowerChars(input);
    const std::size_t n = chars.size();
    auto contains = [&](std::size_t a, std::size_t b, const Strings& needle) {
        for (std::size_t k = a; k + needle.size() <= b; ++k)
            if (std::equal(needle.begin(), needle.end(), low.begin() + long(k))) return true;
        return false;
    };
    auto ok = [&](std::size_t s, std::size_t e, const Strings& word) {
        if (s > 0 && technical(chars[s - 1])) return false;
        if (e < n && technical(chars[e])) return false;
        for (std::size_t k = s; k < e; ++k)
            if (terminator(chars[k])) return false;
        // Widens the span to its sentence. In "ab。Claude" the sentence of "ab" stops at "。", so
        // the Claude behind it does not block the match. The search runs over the input, not over
        // replaced text, so two matches for one hotword can both pass.
        std::size_t a = s, b = e;
        while (a > 0 && !terminator(chars[a - 1]))
            --a;
        while (b < n && !terminator(chars[b]))
            ++b;
        return !contains(a, b, word);
    };
    std::vector<Match> all;
    for (std::size_t i = 0; i < R.size(); ++i) {
        const Strings word = lowerChars(R[i].word);
        for (const auto& reading : R[i].readings) {
            const Strings rc = rb_text::graphemes(reading);
            const bool cjk = !rc.empty() && std::all_of(rc.begin(), rc.end(), [](const std::string& c) {
                return rb_text::isAllCJK(c);
            });
            if (cjk ? (rc.size() < 2 || rc.size() > 12)
                    : (rb_text::splitWhite(reading).size() > 4 || rc.size() > 32))
                continue;
            const Strings r = lowerChars(reading);
            if (r.empty()) continue;  // an empty reading is found nowhere
            bool found = false;
            for (std::size_t k = 0; k + r.size() <= n;) {
                if (std::equal(r.begin(), r.end(), low.begin() + long(k))) {
                    if (ok(k, k + r.size(), word)) {
                        all.push_back({k, k + r.size(), R[i].word, R[i].word, 1.0, i});
                        found = true;
                    }
                    // Steps past the whole occurrence even when ok() refused it, so reading "aa"
                    // in "aaa" is tried at 0 and not at 1.
                    k += r.size();
                } else {
                    ++k;
                }
            }
            // One accepted exact match rules out the approximate pass for this reading; a refused
            // one does not.
            if (found || !(!cjk || r.size() > 2)) continue;
            // Windows may be one character shorter or longer than the reading, held between 3 and
            // 12. A reading of 5 tries 4 to 6, one of 2 tries just 3, and one of 14 gives 13 to 12
            // and is skipped. The subtraction cannot wrap because r is not empty here.
            const std::size_t shortest = std::max<std::size_t>(r.size() - 1, 3),
                              longest = std::min<std::size_t>(r.size() + 1, 12);
            if (longest < shortest) continue;
            for (std::size_t s = 0; s < n; ++s) {
                for (std::size_t len = shortest; len <= longest && s + len <= n; ++len) {
                    bool term = false;
                    for (std::size_t k = s; k < s + len; ++k)
                        term |= terminator(chars[k]);
                    if (term) continue;
                    const Strings window(low.begin() + long(s), low.begin() + long(s + len));
                    const double ratio = RecognitionBoostPostProcessor::levenshteinRatio(window, r);
                    if (ratio >= 0.88 && ok(s, s + len, word))
                        all.push_back({s, s + len, R[i].word, R[i].word, ratio, i});
                }
            }
        }
    }
    const auto chosen = naiveChoose(all);
    if (chosen.empty()) return input;
    auto byStart = chosen;
    // Replaces from the right, so that the positions of spans further left still hold.
    std::sort(byStart.begin(), byStart.end(),
              [](const Match& a, const Match& b) { return a.start > b.start; });
    Strings out = chars;
    for (const auto& m : byStart) {
        out.erase(out.begin() + long(m.start), out.begin() + long(m.end));
        out.insert(out.begin() + long(m.start), RecognitionBoostPostProcessor::isTechnicalWord(m.replacement)
                                                    ? " " + m.replacement + " "
                                                    : m.replacement);
    }
    std::string joined;
    for (const auto& c : out)
        joined += c;
    // Hotwords are reported in order of acceptance, best score first, and not in text order.
    // Spellings that differ just by case are reported once.
    for (const auto& m : chosen) {
        const std::string key = rb_text::lower(m.hotword);
        if (std::none_of(used.begin(), used.end(),
                         [&](const std::string& u) { return rb_text::lower(u) == key; }))
            used.push_back(m.hotword);
    }
    return RecognitionBoostPostProcessor::normalizeSpaces(joined);
}

// Feeds the same records and text to reference() and apply() and requires equal output and equal
// reported hotwords. The seed is fixed, so rounds repeat with one standard library; another may
// implement the distributions differently.
TEST(RewriteReference, AgreesWithThePlainRulesOnGeneratedTexts) {
    kh::test::LogCapture log;
    const Strings alphabet = {"a",  "b",  "c",  "d",  "A",  "1",  "-",  " ",  " ",
                              "。", "\n", "克", "劳", "德", "扣", "的", "，", "e"};
    const Strings words = {"Claude", "克劳德", "ab", "Abc Def", "扣的", "Kit"};
    std::mt19937 rng(20261216);
    auto pick = [&](const Strings& from) {
        return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(rng)];
    };
    auto randomText = [&](std::size_t maxLen, bool allowTerminators) {
        std::string s;
        const std::size_t len = std::uniform_int_distribution<std::size_t>(0, maxLen)(rng);
        for (std::size_t k = 0; k < len; ++k) {
            std::string c = pick(alphabet);
            if (!allowTerminators && (c == "。" || c == "\n")) c = "a";
            s += c;
        }
        return s;
    };
    int rewritten = 0;
    for (int round = 0; round < 700; ++round) {
        std::vector<StoredRecognitionHotword> records;
        const int count = std::uniform_int_distribution<int>(1, 5)(rng);
        for (int r = 0; r < count; ++r) {
            StoredRecognitionHotword h;
            h.word = pick(words);
            h.state = RecognitionBoostHotwordState::active;
            const int readings = std::uniform_int_distribution<int>(1, 3)(rng);
            for (int k = 0; k < readings; ++k)
                h.readings.push_back(randomText(11, round % 7 == 0));
            records.push_back(h);
        }
        std::string input = randomText(40, true);
        // Plant readings so that exact and approximate matches happen often.
        if (round % 2 == 0 && !records[0].readings[0].empty())
            input += records[0].readings[0] + "x" + records[0].readings[0];
        Strings expectedUsed, used;
        const std::string expected = reference(input, records, expectedUsed);
        const std::string actual =
            RecognitionBoostPostProcessor::apply(input, records, [&](const Strings& w) { used = w; });
        ASSERT_EQ(actual, expected) << "round " << round << " input «" << input << "»";
        ASSERT_EQ(used, expectedUsed) << "round " << round;
        rewritten += actual != input;
    }
    // Guards against a hollow pass: if the texts hardly ever matched, both sides would return the
    // input and agree without testing much.
    EXPECT_GT(rewritten, 20);
}

}  // namespace
