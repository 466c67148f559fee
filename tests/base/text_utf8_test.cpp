/*
 * Checks the UTF-8 helpers, mostly with tables of inputs: cutting to a byte limit or a number of
 * characters, counting, repair of ill-formed bytes, decoding and encoding, control characters,
 * trimming, case folding and replacement. Two units recur and must be kept apart: a code point,
 * and a grapheme, which a reader sees as one character and which may span several code points. The
 * constants at the top are built from such sequences, and the table of Utf8Repair serves both the
 * repair test and a later decoding test.
 */
#include "base/text_utf8.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace kh {
namespace {

// Family: man ZWJ woman ZWJ girl (4+3+4+3+4 = 18 bytes).
const std::string kFamily = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
const std::string kManZwj = "\U0001F468\u200D";
const std::string kEAcute = "e\u0301";                                  // e + combining acute (1+2 bytes)
const std::string kFlags = "\U0001F1E8\U0001F1F3\U0001F1FA\U0001F1F8";  // CN US, 8 bytes each
const std::string kCN = "\U0001F1E8\U0001F1F3";

struct CutCase {
    const char* name;
    std::string input;
    std::size_t maxBytes;
    std::string codePointCut;
    std::string graphemeCut;
};

class Utf8Cut : public ::testing::TestWithParam<CutCase> {};

TEST_P(Utf8Cut, CutsAtCodePointAndGraphemeBoundaries) {
    const CutCase& c = GetParam();
    EXPECT_EQ(std::string(utf8::cutToBytes(c.input, c.maxBytes)), c.codePointCut);
    EXPECT_EQ(utf8::cutToBytesAtGrapheme(c.input, c.maxBytes), c.graphemeCut);
    // These two checks are on the table itself: an expected cut that broke the limit or split a
    // character would be a mistake in the case.
    EXPECT_LE(c.codePointCut.size(), c.maxBytes);
    EXPECT_TRUE(utf8::isValid(c.codePointCut));
}

// In zwjInside, man and joiner take 7 of 10 bytes and the woman would make 11, so the code point
// cut stops at 7; the family is one grapheme of 18 bytes, so the grapheme cut is empty. In
// flagHalf, 12 bytes hold three regional indicators, but the third is half a flag and the grapheme
// cut goes back to 8. In crlf, the pair counts as one grapheme, so the cut falls before it.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8Cut,
    ::testing::Values(
        CutCase{"asciiShort", "hello", 3, "hel", "hel"}, CutCase{"asciiFits", "hello", 5, "hello", "hello"},
        CutCase{"asciiRoomy", "hello", 50, "hello", "hello"}, CutCase{"zero", "hello", 0, "", ""},
        CutCase{"empty", "", 4, "", ""}, CutCase{"cjkMiddle", "你好世界", 7, "你好", "你好"},
        CutCase{"cjkExact", "你好世界", 6, "你好", "你好"}, CutCase{"cjkTooSmall", "你好", 2, "", ""},
        CutCase{"emoji4", "a\U0001F600b", 4, "a", "a"},
        CutCase{"emoji4Fits", "a\U0001F600b", 5, "a\U0001F600", "a\U0001F600"},
        CutCase{"zwjInside", kFamily, 10, kManZwj, ""},
        CutCase{"zwjBefore", "x" + kFamily, 18, "x" + kManZwj + "\U0001F469\u200D", "x"},
        CutCase{"zwjWhole", "x" + kFamily + "y", 19, "x" + kFamily, "x" + kFamily},
        CutCase{"combining", kEAcute + "x", 2, "e", ""},
        CutCase{"combiningWhole", kEAcute + "x", 3, kEAcute, kEAcute},
        CutCase{"flagHalf", kFlags, 12, kCN + "\U0001F1FA", kCN},
        CutCase{"flagSplitPair", kFlags, 7, "\U0001F1E8", ""},
        CutCase{"flagsWhole", kFlags, 16, kFlags, kFlags},
        CutCase{"hangulJamo", "\u1100\u1161\u11A8!", 6, "\u1100\u1161", ""},
        CutCase{"crlf", "ab\r\ncd", 3, "ab\r", "ab"}),
    [](const auto& info) { return std::string(info.param.name); });

struct FirstCase {
    const char* name;
    std::string input;
    std::size_t count;
    std::string expected;
};

class Utf8First : public ::testing::TestWithParam<FirstCase> {};

// Session ids and recognised text are shortened by characters for the logs: a multi-byte
// character at the cut is kept whole or left out, never split, and the result is a prefix.
TEST_P(Utf8First, TakesWholeCharactersFromTheStart) {
    const FirstCase& c = GetParam();
    const std::string out = utf8::firstCodePoints(c.input, c.count);
    EXPECT_EQ(out, c.expected);
    EXPECT_EQ(c.input.compare(0, out.size(), out), 0);
    // Ill-formed input keeps its bad bytes, so validity and the exact count are asked for valid
    // input alone.
    if (utf8::isValid(c.input)) {
        EXPECT_TRUE(utf8::isValid(out));
        EXPECT_EQ(utf8::codePointCount(out), std::min(c.count, utf8::codePointCount(c.input)));
    }
}

// The limit is in characters, not bytes: nine Chinese characters cut at 8 keep 24 bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8First,
    ::testing::Values(FirstCase{"asciiId", "0123456789abcdef", 8, "01234567"},
                      FirstCase{"shorterThanCount", "abc", 8, "abc"},
                      FirstCase{"exactCount", "abcdefgh", 8, "abcdefgh"}, FirstCase{"zero", "abc", 0, ""},
                      FirstCase{"empty", "", 8, ""},
                      // An eight-byte cut would end inside the third character (bytes 7..9).
                      FirstCase{"cjkAtByteEight", "会话标识一二三四五", 8, "会话标识一二三四"},
                      FirstCase{"twoByteAtCut", "abcdefgéxyz", 8, "abcdefgé"},
                      FirstCase{"threeByteAtCut", "abcdefg中xyz", 8, "abcdefg中"},
                      FirstCase{"fourByteAtCut", "abcdefg😀xyz", 8, "abcdefg😀"},
                      FirstCase{"fourByteAfterCut", "abcdefgh😀", 8, "abcdefgh"},
                      FirstCase{"combiningMarkCounts", "éé", 3, "ée"},
                      // A stray continuation byte and a truncated sequence count as one character each.
                      FirstCase{"strayContinuation",
                                "a\x80"
                                "bc",
                                2, "a\x80"},
                      FirstCase{"truncatedSequenceAtEnd", "ab\xE4\xB8", 3, "ab\xE4\xB8"},
                      FirstCase{"truncatedSequenceInside",
                                "\xE4\xB8"
                                "cd",
                                1, "\xE4\xB8"}),
    [](const auto& info) { return std::string(info.param.name); });

struct CountCase {
    std::string text;
    std::size_t graphemes, codePoints, utf16;
};

class Utf8Count : public ::testing::TestWithParam<CountCase> {};

TEST_P(Utf8Count, CountsGraphemesCodePointsAndUtf16Units) {
    const CountCase& c = GetParam();
    EXPECT_EQ(utf8::graphemeCount(c.text), c.graphemes);
    EXPECT_EQ(utf8::codePointCount(c.text), c.codePoints);
    EXPECT_EQ(utf8::utf16Length(c.text), c.utf16);
}

// The family has three emoji of two UTF-16 units and two joiners of one: 5 code points, 8 units, 1
// grapheme. The two flags take 4 code points of two units each. The stray byte FF counts as one in
// all three.
INSTANTIATE_TEST_SUITE_P(Cases, Utf8Count,
                         ::testing::Values(CountCase{"", 0, 0, 0}, CountCase{"abc", 3, 3, 3},
                                           CountCase{"你好", 2, 2, 2}, CountCase{"\U0001F600", 1, 1, 2},
                                           CountCase{kFamily, 1, 5, 8}, CountCase{kEAcute, 1, 2, 2},
                                           CountCase{kFlags, 2, 4, 8}, CountCase{"a\r\nb", 3, 4, 4},
                                           CountCase{"a\xFF", 2, 2, 2}));

struct RepairCase {
    std::string input;
    bool valid;
    std::string sanitized;
};

class Utf8Repair : public ::testing::TestWithParam<RepairCase> {};

TEST_P(Utf8Repair, ValidatesAndReplacesIllFormedSequences) {
    const RepairCase& c = GetParam();
    EXPECT_EQ(utf8::isValid(c.input), c.valid);
    const std::string out = utf8::sanitize(c.input);
    EXPECT_EQ(out, c.sanitized);
    EXPECT_TRUE(utf8::isValid(out));
}

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

// The number of replacements follows from how far a sequence could have been well formed. E4 BD is
// a proper start of a three-byte character, so both bytes give one U+FFFD. C0 can start nothing,
// ED does not allow A0 after it and F4 does not allow 90, so those bytes are replaced one by one.
// The string with a zero byte needs its explicit length, or the literal would end at the zero.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8Repair,
    ::testing::Values(RepairCase{"plain", true, "plain"},
                      RepairCase{"中文\U0001F600", true, "中文\U0001F600"}, RepairCase{"", true, ""},
                      RepairCase{std::string("a\0b", 3), true, std::string("a\0b", 3)},
                      RepairCase{"a\xFF"
                                 "b",
                                 false, "a" + R + "b"},
                      RepairCase{"\xE4\xBD", false, R},  // truncated 3-byte sequence
                      RepairCase{"x\xE4\xBD", false, "x" + R},
                      RepairCase{"\xC0\xAF", false, R + R},                  // overlong "/"
                      RepairCase{"\xED\xA0\x80", false, R + R + R},          // UTF-16 surrogate
                      RepairCase{"\xF4\x90\x80\x80", false, R + R + R + R},  // above U+10FFFF
                      RepairCase{"\x80"
                                 "abc",
                                 false, R + "abc"}));

TEST(Utf8, GraphemeCutRepairsInvalidInputFirst) {
    // Repair turns FF into three bytes, so "ab" and U+FFFD fill the 5 bytes exactly. Cutting first
    // would keep "ab", FF and "cd", which grows to 7 bytes when repaired. The literal is split
    // because a \x escape would take the hex digits c, d, e and f as well.
    const std::string out = utf8::cutToBytesAtGrapheme(
        "ab\xFF"
        "cdef",
        5);
    EXPECT_EQ(out, "ab" + R);
    EXPECT_TRUE(utf8::isValid(out));
}

TEST(Utf8, FirstGraphemesKeepsWholeCharacters) {
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";  // one character
    const std::string accented = "e\u0301";                                   // é as e + accent
    struct Case {
        std::string in;
        std::size_t count;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"abc", 5, "abc"},
        {"abc", 0, ""},
        {family + "x", 1, family},
        {"a" + family + "b", 2, "a" + family},
        {accented + accented, 1, accented},
        {"中文字", 2, "中文"},
        {"ab\xFF"
         "cd",
         3, "ab" + R},
    };
    for (const Case& c : cases)
        EXPECT_EQ(utf8::firstGraphemes(c.in, c.count), c.out) << c.in << " " << c.count;
}

TEST(Utf8, StripControls) {
    // U+0085 and U+009F are controls that take two bytes in UTF-8, so a test on single ASCII bytes
    // would miss them. The second argument, used below, lists controls to keep.
    EXPECT_EQ(utf8::stripControls("a\tb\nc\x01\x7F\u0085\u009Fd"), "abcd");
    EXPECT_EQ(utf8::stripControls("a\tb\nc\x01\r", "\n\t"), "a\tb\nc");
    EXPECT_EQ(utf8::stripControls("中\u200B文"), "中\u200B文");  // format characters are not controls
    EXPECT_EQ(utf8::stripControls("x\xFFy"), "x" + R + "y");
}

TEST(Utf8, EscapeControlsAndCutBetweenWholePieces) {
    EXPECT_EQ(utf8::escapeControls("a\nb\x1b\u0085\x7F\xFF中"), "a\\nb\\x1b\\u0085\\x7f\\xff中");
    // Cut before the piece that does not fit: an escape or a character is never split.
    struct Case {
        std::size_t maxBytes;
        std::string out;
        bool cut;
    };
    // The pieces are 1, 2 and 3 bytes long, 6 in all. With 5 the character no longer fits after
    // `a` and the escape, so 3 bytes stay and `cut` is true.
    for (const Case& c : {Case{0, "", true}, Case{1, "a", true}, Case{2, "a", true}, Case{3, "a\\n", true},
                          Case{5, "a\\n", true}, Case{6, "a\\n中", false}, Case{99, "a\\n中", false}}) {
        bool cut = false;
        EXPECT_EQ(utf8::escapeControls("a\n中", c.maxBytes, cut), c.out) << c.maxBytes;
        EXPECT_EQ(cut, c.cut) << c.maxBytes;
    }
}

TEST(Utf8, TrimUnicodeWhiteSpace) {
    EXPECT_EQ(utf8::trim("  hi  "), "hi");
    EXPECT_EQ(utf8::trim("\u3000\t\n\u00A0你 好\u2003\r"), "你 好");
    EXPECT_EQ(utf8::trim(" \u3000 "), "");
    EXPECT_EQ(utf8::trim(""), "");
    EXPECT_EQ(utf8::trim("\u200Bx\u200B"), "\u200Bx\u200B");  // zero-width space is not white space
    EXPECT_EQ(utf8::trim(" \xFF "), "\xFF");
}

// Decoding agrees with repair: encoding the decoded code points gives sanitize's output, and
// walking backwards meets the same code points as walking forwards.
TEST(Utf8, FoldsCaseForComparisonsThatIgnoreIt) {
    struct Case {
        std::string a, b;
        bool equal;
    };
    const Case cases[] = {
        {"org.Émile.Editor", "org.émile.editor", true},
        {"ORG.GNOME.TERMINAL", "org.gnome.Terminal", true},
        {"Straße", "STRASSE", true},        // full folding: ß is "ss"
        {"ΣΊΣΥΦΟΣ", "σίσυφος", true},       // final sigma folds like sigma
        {"org.émile", "org.emile", false},  // accents are not case
        {"caf\xE9", "caf\xE8", false},      // ill-formed bytes are kept, not merged into U+FFFD
        {"CAF\xE9", "caf\xE9", true},
    };
    // Both sides are folded before comparing; a folded text may differ in its number of characters
    // from the input, as with ß.
    for (const Case& c : cases)
        EXPECT_EQ(utf8::foldCase(c.a) == utf8::foldCase(c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(utf8::foldCase("Org.Émile.EDITOR"), "org.émile.editor");
}

TEST_P(Utf8Repair, DecodesForwardAndBackwardLikeRepair) {
    const RepairCase& c = GetParam();
    const std::u32string cps = utf8::decode(c.input);
    EXPECT_EQ(utf8::encode(cps), c.sanitized);
    std::u32string backwards;
    // decodePrevious() moves i back to the start of what it read, which is why the loop has no
    // step. Inserting at the front restores reading order. A truncated sequence such as E4 BD must
    // come out as one U+FFFD from this side too.
    for (std::size_t i = c.input.size(); i > 0;)
        backwards.insert(backwards.begin(), utf8::decodePrevious(c.input, i));
    EXPECT_EQ(backwards, cps);
}

TEST(Utf8, DecodesCodePointsAndEncodesThemBack) {
    // The characters take 1, 2, 3 and 4 bytes, so starting at 1 the index moves to 3 and then to
    // 6.
    const std::string text = "a\u00E9中\U0001F600";
    EXPECT_EQ(utf8::decode(text), (std::u32string{U'a', 0xE9, 0x4E2D, 0x1F600}));
    std::size_t i = 1;
    EXPECT_EQ(utf8::decodeNext(text, i), char32_t{0xE9});
    EXPECT_EQ(i, 3u);
    EXPECT_EQ(utf8::decodeNext(text, i), char32_t{0x4E2D});
    EXPECT_EQ(i, 6u);
    EXPECT_EQ(utf8::encode(utf8::decode(text)), text);
    // Values that are not scalar values encode as U+FFFD, never as ill-formed bytes.
    EXPECT_EQ(utf8::encode(char32_t{0xD800}), R);
    EXPECT_EQ(utf8::encode(char32_t{0x110000}), R);
    // U+10FFFF is the last valid code point, one below the rejected 0x110000, and still gets its
    // four bytes.
    EXPECT_EQ(utf8::encode(char32_t{0x10FFFF}), "\xF4\x8F\xBF\xBF");
    EXPECT_EQ(utf8::encode(char32_t{0}), std::string(1, '\0'));
}

struct ReplaceCase {
    std::string text, from, to, expected;
};

class Utf8ReplaceAll : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(Utf8ReplaceAll, ReplacesEveryOccurrenceLeftToRight) {
    const ReplaceCase& c = GetParam();
    EXPECT_EQ(utf8::replaceAll(c.text, c.from, c.to), c.expected);
}

// In "aaa" the match at 0 is replaced and the search goes on at 2, where one a is left: "ba". An
// empty pattern leaves the text alone, since it would match at each position without moving on.
INSTANTIATE_TEST_SUITE_P(Cases, Utf8ReplaceAll,
                         ::testing::Values(ReplaceCase{"1~2~3", "~", "到", "1到2到3"},
                                           ReplaceCase{"aaa", "aa", "b", "ba"},  // no overlap
                                           ReplaceCase{"abc", "", "x", "abc"},   // empty pattern
                                           ReplaceCase{"abc", "abc", "", ""}, ReplaceCase{"", "a", "b", ""},
                                           ReplaceCase{"a-b", "-", "--", "a--b"},  // no re-scan
                                           ReplaceCase{"七十八七十八", "七十八", "78", "7878"}));

}  // namespace
}  // namespace kh
