// The cheapest-path lattice and the whitelist shield.

#include "itn_test_support.h"

#include "textnorm/chinese_numerals.h"

#include <gtest/gtest.h>

#include <random>

namespace kh {
namespace {

using itn::Candidate;
using itn::CharSeq;

// The span is half open and counted in characters: s is the first one replaced and e the first one
// after it.
Candidate cand(int s, int e, const char* out, double w, const char* src = "t") {
    return Candidate{s, e, out, w, src};
}

TEST(LatticeTest, EmptyTextGivesEmpty) {
    // The candidate reaches past the end of an empty text, so it has to be ignored and not read.
    EXPECT_EQ(Lattice::bestPath(CharSeq(""), {cand(0, 1, "x", 1.0)}), "");
}

TEST(LatticeTest, PassesThroughWithoutCandidates) {
    EXPECT_EQ(Lattice::bestPath(CharSeq("你好ab"), {}), "你好ab");
}

TEST(LatticeTest, OneCandidateBeatsASplit) {
    const CharSeq chars("abcd");
    // Costs add up along a path: X and Y together cost 2.0, Z alone 1.1.
    EXPECT_EQ(Lattice::bestPath(chars, {cand(0, 2, "X", 1.0), cand(2, 4, "Y", 1.0), cand(0, 4, "Z", 1.1)}),
              "Z");
}

TEST(LatticeTest, DateTimeBeatsDatePlusTime) {
    const CharSeq chars("abcd");
    // The margin is narrow: 1.02 + 1.05 = 2.07 against 2.069. Changing any of these weights by as
    // little as 0.001 can make the split win or tie.
    EXPECT_EQ(
        Lattice::bestPath(chars, {cand(0, 2, "D", 1.02), cand(2, 4, "T", 1.05), cand(0, 4, "DT", 2.069)}),
        "DT");
}

TEST(LatticeTest, LowerWeightWinsTheSameSpan) {
    const CharSeq chars("ab");
    // The cheaper candidate comes second in the list, so this also shows that list order does not
    // override weight.
    EXPECT_EQ(Lattice::bestPath(chars, {cand(0, 2, "cardinal", 1.06), cand(0, 2, "date", 1.02)}), "date");
}

TEST(LatticeTest, EqualWeightKeepsTheEarlierCandidate) {
    const CharSeq chars("ab");
    // A later candidate must be strictly cheaper to replace an earlier one, which makes the order
    // in which taggers append their candidates part of the result.
    EXPECT_EQ(Lattice::bestPath(chars, {cand(0, 2, "first", 1.06), cand(0, 2, "second", 1.06)}), "first");
}

TEST(LatticeTest, EqualCostPrefersTheEdgeStartingEarliest) {
    // Both ways into position 3 cost 2.0: (0,1)+(1,3) and (0,2)+(2,3). The edge relaxed first is
    // the one starting at 1.
    const CharSeq chars("abc");
    EXPECT_EQ(Lattice::bestPath(chars, {cand(0, 1, "A", 1.0), cand(0, 2, "B", 1.0), cand(1, 3, "C", 1.0),
                                        cand(2, 3, "D", 1.0)}),
              "AC");
}

TEST(LatticeTest, DropsInvalidCandidates) {
    const CharSeq chars("ab");
    // The spans start before the text, start at its end, are empty, run past the end, and end
    // before they start. Their weight of 0.1 is far below the usual ones, so any that slipped
    // through would win and show in the output.
    EXPECT_EQ(
        Lattice::bestPath(chars, {cand(-1, 1, "neg", 0.1), cand(2, 3, "past", 0.1), cand(1, 1, "empty", 0.1),
                                  cand(1, 5, "long", 0.1), cand(1, 0, "back", 0.1)}),
        "ab");
}

TEST(LatticeTest, CountsUserPerceivedCharacters) {
    // "e" + combining acute is one character: a candidate over characters 1..2 replaces "x".
    const CharSeq chars("e\xCC\x81x");
    ASSERT_EQ(chars.size(), 2u);
    EXPECT_EQ(Lattice::bestPath(chars, {cand(1, 2, "Y", 1.0)}), "e\xCC\x81Y");
}

TEST(LatticeTest, EarlierTaggerWinsATie) {
    // Cardinal and decimal both weigh 1.06; the cardinal tagger runs first.
    const auto cfg = ChineseITNConfig::defaultConfig();
    const itn::CharSeq chars("三百");
    itn::Candidates c;
    itn::Cardinal::tag(chars, cfg, c);
    // Appended after the tagger has run, so it stands later in the list at the same weight.
    c.push_back(cand(0, 2, "other", itn::kWeightDecimal));
    EXPECT_EQ(Lattice::bestPath(chars, c), "300");
}

TEST(WhitelistTest, PhrasesAreLongestFirstWithKnownIndices) {
    const auto& phrases = Whitelist::phrases();
    // The count and positions matter because a phrase's index is written into its placeholder.
    // Adding, removing or moving a phrase shifts the indices checked here and in the shielding
    // tests below.
    ASSERT_EQ(phrases.size(), 131u);
    EXPECT_EQ(phrases[0], "七乘二十四个小时");
    EXPECT_EQ(phrases[91], "十四五");
    EXPECT_EQ(phrases[130], "一壶");
}

TEST(WhitelistTest, ShieldsWithPlaceholderAndRestores) {
    std::string seen;
    const std::string out = Whitelist::protected_("十四五规划十四五", [&](std::string_view shielded) {
        seen = std::string(shielded);
        return std::string(shielded);
    });
    // A placeholder is U+E000, the phrase index in decimal, then U+E001. The literal is split
    // because a hex escape takes in all hex digits that follow it, so 91 written directly after
    // \x80 would become part of the escape.
    const std::string ph =
        "\xEE\x80\x80"
        "91"
        "\xEE\x80\x81";
    EXPECT_EQ(seen, ph + "规划" + ph);
    EXPECT_EQ(out, "十四五规划十四五");
}

TEST(WhitelistTest, LongerPhraseShieldsFirst) {
    std::string seen;
    Whitelist::protected_("几十万", [&](std::string_view shielded) {
        seen = std::string(shielded);
        return std::string(shielded);
    });
    // One placeholder for the whole text shows that no shorter phrase claimed a part of it first.
    EXPECT_EQ(seen,
              "\xEE\x80\x80"
              "92"
              "\xEE\x80\x81");
}

TEST(WhitelistTest, BodyOutputIsRestoredEvenWhenMoved) {
    const std::string out = Whitelist::protected_(
        "一共", [](std::string_view shielded) { return "<" + std::string(shielded) + ">"; });
    // The body may add text around a placeholder; restoring looks for the placeholder itself and
    // not for its old position.
    EXPECT_EQ(out, "<一共>");
}

// Straightforward shield: phrase by phrase, longest first, every occurrence left to right,
// skipping an occurrence of a phrase that begins with a numeral when a numeral stands before it.
std::string referenceShield(std::string text) {
    const auto& phrases = Whitelist::phrases();
    for (std::size_t i = 0; i < phrases.size(); ++i) {
        const std::string& phrase = phrases[i];
        const std::string placeholder = "\xEE\x80\x80" + std::to_string(i) + "\xEE\x80\x81";
        // Three bytes are the UTF-8 length of one common Chinese character, so this takes the
        // first character of the phrase.
        const itn::CharSeq first(phrase.substr(0, 3));
        const bool numeralFirst = itn::isNumeralChar(first[0]);
        std::size_t from = 0;
        while (true) {
            const std::size_t hit = text.find(phrase, from);
            if (hit == std::string::npos) break;
            if (numeralFirst && hit >= 3) {
                const itn::CharSeq before(text.substr(hit - 3, 3));
                // Three bytes can also be several ASCII characters or parts of two others.
                // Requiring exactly one character keeps those from counting as a numeral.
                if (before.size() == 1 && itn::isNumeralChar(before[0])) {
                    // Steps over the first character only and searches on. With the phrase 一个 in
                    // 十一个, the hit is at byte 3 after the numeral 十, so the text stays and the
                    // search resumes at byte 6.
                    from = hit + 3;
                    continue;
                }
            }
            text.replace(hit, phrase.size(), placeholder);
            // Continues behind the inserted placeholder, so the replacement is not searched again
            // for this phrase.
            from = hit + placeholder.size();
        }
    }
    return text;
}

TEST(WhitelistTest, MatchesThePhraseByPhraseShieldOnRandomTexts) {
    // Mixes whole phrases, fragments that can join into phrases, lone numerals and Latin letters,
    // so that overlaps and numerals in front of a phrase come up often.
    const std::string pieces[] = {"一", "个",         "十",   "二", "几", "万",   "四",
                                  "S",  "店",         "星期", "三", "五", "一共", "七乘二十四小时",
                                  "百", "思不得其解", "零",   "陵", "统", "点",   "滴",
                                  "a"};
    // A fixed seed repeats the same texts on each run with one standard library. The mapping done
    // by the distributions is left to the implementation, so another library may produce other
    // texts; a failing shield therefore prints its text.
    std::mt19937 rng(4101);
    std::uniform_int_distribution<int> len(0, 24);
    std::uniform_int_distribution<int> pick(0, static_cast<int>(std::size(pieces)) - 1);
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        // The length is drawn once, when the loop starts. Zero is possible and tests the empty
        // text.
        for (int k = len(rng); k > 0; --k)
            text += pieces[pick(rng)];
        std::string seen;
        const std::string restored = Whitelist::protected_(text, [&](std::string_view shielded) {
            seen = std::string(shielded);
            return std::string(shielded);
        });
        ASSERT_EQ(seen, referenceShield(text)) << text;
        // The body returns its input unchanged, so restoring must reproduce the text byte for
        // byte.
        ASSERT_EQ(restored, text);
    }
}

}  // namespace
}  // namespace kh
