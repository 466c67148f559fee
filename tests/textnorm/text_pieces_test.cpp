// Long texts are cut into bounded pieces: every shape of input, including those with no
// punctuation and no quiet place (digit strings, numerals, dense whitelist phrases, clusters).

#include "textnorm/text_pieces.h"
#include "textnorm/chinese_itn.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kh::itn {
namespace {

// The result holds whole units and may therefore exceed the requested size. The unit must not be
// empty, or the loop would not end.
std::string repeated(const std::string& unit, std::size_t bytes) {
    std::string s;
    while (s.size() < bytes)
        s += unit;
    return s;
}

struct Cut {
    std::string piece;
    bool insideNumber;
};

std::vector<Cut> cuts(const std::string& text) {
    std::vector<Cut> out;
    forEachPiece(text, [&](std::string_view piece, bool inside) {
        // The view is copied so that the collected pieces do not depend on how long it stays
        // valid.
        out.push_back({std::string(piece), inside});
    });
    return out;
}

TEST(TextPiecesTest, EveryShapeIsCutIntoBoundedWholeCharacterPieces) {
    const std::string shapes[] = {
        repeated("1234567890", 200000),
        repeated("一二三四五六七八九零", 200000),
        repeated("三百五十二万零七百", 200000),
        repeated("一个", 200000),
        repeated("e\u0301\u0915\u094D\u0937", 200000),
        repeated("ab\r\n", 200000),
        repeated("我有三个苹果和两千五百万元", 200000),
    };
    for (const auto& text : shapes) {
        const auto pieces = cuts(text);
        std::string joined;
        for (const auto& p : pieces) {
            // Four bytes, the length of the longest UTF-8 code point, are allowed beyond the
            // bound.
            EXPECT_LE(p.piece.size(), kPieceLastResortBytes + 4);
            EXPECT_EQ(sanitizeUtf8(p.piece), p.piece) << "a code point was split";
            // rfind gives npos when there is no CR, and for an empty piece size() - 1 wraps round
            // to the same value, so an empty piece fails here as well.
            EXPECT_NE(p.piece.rfind("\r"), p.piece.size() - 1) << "CR LF was split";
            EXPECT_FALSE(p.piece.starts_with("\u0301")) << "a combining mark was cut off";
            joined += p.piece;
        }
        EXPECT_EQ(joined, text);
        EXPECT_GT(pieces.size(), 200000 / kPieceLastResortBytes);
    }
}

TEST(TextPiecesTest, ShortTextIsOnePieceAndEmptyNone) {
    EXPECT_TRUE(cuts("").empty());
    const auto one = cuts("三百五十");
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].piece, "三百五十");
    EXPECT_FALSE(one[0].insideNumber);
}

TEST(TextPiecesTest, OnlyALongRunOfNumeralsIsCutInside) {
    for (const auto& p : cuts(repeated("我有三个苹果和两千五百万元", 100000)))
        EXPECT_FALSE(p.insideNumber);
    const auto digits = cuts(repeated("一二三四五六七八九零", 100000));
    ASSERT_GT(digits.size(), 1u);
    // Nothing comes before the first piece, so its flag tells that the cut at its end falls within
    // the numerals.
    EXPECT_TRUE(digits.front().insideNumber);
}

}  // namespace
}  // namespace kh::itn
