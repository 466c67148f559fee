// The approval frame codec: the documented byte layouts, every rejection in its order, and the
// round trip the coordinator relies on when it re-sends a request.

#include "agents/approval/approval_frames.h"

#include <gtest/gtest.h>

namespace kh {
namespace {

using Kind = ApprovalFrameError::Kind;

// Takes ints so that tests can write byte values without casts. Each value is cut to its low eight
// bits, so 0x155 would end up as 0x55.
Bytes hex(std::initializer_list<int> v) {
    Bytes b;
    for (int x : v)
        b.push_back(static_cast<std::uint8_t>(x));
    return b;
}

TEST(ApprovalFrames, RequestEncodesTheDocumentedBytes) {
    // Multi-byte numbers go low byte first: id 0x0102 becomes 02 01, and an expiry of 290 (0x0122)
    // becomes 22 01. The two names carry a one-byte length and the body a two-byte one, which is
    // why "ls" is preceded by 02 00.
    const auto f = ApprovalRequestFrame::fromTexts(0x0102, 0, 1, 290, 0, "ab", "Bash", "ls");
    const auto bytes = ApprovalFrameCodec::encodeApprovalRequest(f);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes.value, hex({0x55, 0x01, 0x02, 0x01, 0x00, 0x01, 0x22, 0x01, 0x00, 0x02, 0x61,
                                 0x62, 0x04, 0x42, 0x61, 0x73, 0x68, 0x02, 0x00, 0x6c, 0x73}));
    const auto empty = ApprovalFrameCodec::encodeApprovalRequest(ApprovalRequestFrame{});
    ASSERT_TRUE(empty);
    // Thirteen is the smallest request: nine fixed bytes, two one-byte lengths and the two-byte
    // body length. The last four bytes are therefore the three zero lengths.
    ASSERT_EQ(empty.value->size(), 13u);
    EXPECT_EQ(Bytes(empty.value->end() - 4, empty.value->end()), hex({0, 0, 0, 0}));
}

TEST(ApprovalFrames, FieldLimitsAreInclusiveAndCheckedInOrder) {
    const std::string s24(24, 's'), t64(64, 't'), b256(256, 'b');
    const auto full = ApprovalRequestFrame::fromTexts(7, 1, 2, 60, 0x07, s24, t64, b256);
    const auto bytes = ApprovalFrameCodec::encodeApprovalRequest(full);
    ASSERT_TRUE(bytes);
    // 13 bytes of header and lengths plus 24 + 64 + 256 bytes of text.
    EXPECT_EQ(bytes.value->size(), 357u);
    EXPECT_EQ(*ApprovalFrameCodec::decodeApprovalRequest(*bytes.value).value, full);

    struct Case {
        std::string s, t, b, field;
    };
    // In each of the first three cases a single field is one byte over its limit. In the last all
    // three are too long, and the error must name the session, the first field in frame order.
    for (const auto& c :
         {Case{s24 + "x", t64, b256, "sessName"}, Case{s24, t64 + "x", b256, "tool"},
          Case{s24, t64, b256 + "x", "body"}, Case{s24 + "x", t64 + "x", b256 + "x", "sessName"}}) {
        const auto r = ApprovalFrameCodec::encodeApprovalRequest(
            ApprovalRequestFrame::fromTexts(1, 0, 0, 1, 0, c.s, c.t, c.b));
        EXPECT_FALSE(r) << c.field;
        ASSERT_TRUE(r.error);
        EXPECT_EQ(*r.error, (ApprovalFrameError{Kind::fieldTooLong, c.field}));
    }
}

TEST(ApprovalFrames, RequestDecodingRejectsInTheDocumentedOrder) {
    // Zero lengths make these 13 bytes a complete request with empty texts, so each variant below
    // is wrong in one place.
    Bytes thirteen(13, 0);
    thirteen[0] = 0x55;
    thirteen[1] = 0x01;
    auto withSess = thirteen;
    // Offset 9 is the session length. The buffer ends long before 25 more bytes, yet fieldTooLong
    // is expected: the limit is tested before the missing bytes are noticed.
    withSess[9] = 25;
    auto withTool = thirteen;
    withTool[10] = 65;
    auto withBody = thirteen;
    // The body length sits at offsets 11 and 12, low byte first: 1 + 1 * 256 = 257, one over the
    // limit.
    withBody[11] = 0x01;
    withBody[12] = 0x01;  // 257
    auto valid = *ApprovalFrameCodec::encodeApprovalRequest(
                      ApprovalRequestFrame::fromTexts(1, 0, 0, 1, 0, "a", "b", "c"))
                      .value;
    auto longer = valid;
    longer.push_back(0);
    // Full-sized, so the version byte is the one thing wrong with it.
    Bytes badVersion(13, 0);
    badVersion[0] = 0x55;
    badVersion[1] = 0x02;
    Bytes twelve(12, 0);
    twelve[0] = 0x55;
    twelve[1] = 0x01;
    struct Case {
        const char* name;
        Bytes in;
        ApprovalFrameError err;
    };
    // The cases pin the order of checks: a short input with a wrong first byte is still badMagic,
    // and empty input counts as badMagic rather than as a wrong length.
    const std::vector<Case> cases{
        {"empty", {}, {Kind::badMagic, ""}},
        {"other magic", hex({0x56, 0x01}), {Kind::badMagic, ""}},
        {"magic only", hex({0x55}), {Kind::lengthMismatch, ""}},
        {"version 2", badVersion, {Kind::badVersion, ""}},
        {"12 bytes", twelve, {Kind::lengthMismatch, ""}},
        {"session 25", withSess, {Kind::fieldTooLong, "sessName"}},
        {"tool 65", withTool, {Kind::fieldTooLong, "tool"}},
        {"body 257", withBody, {Kind::fieldTooLong, "body"}},
        {"one byte more", longer, {Kind::lengthMismatch, ""}},
    };
    for (const auto& c : cases) {
        const auto r = ApprovalFrameCodec::decodeApprovalRequest(c.in);
        EXPECT_FALSE(r) << c.name;
        ASSERT_TRUE(r.error) << c.name;
        EXPECT_EQ(*r.error, c.err) << c.name;
    }
}

TEST(ApprovalFrames, DecodingClampsRiskAndMasksFlagsAndRepairsText) {
    // The session name is the first two bytes of a three-byte UTF-8 character, and risk 7 and
    // flags 0xFF lie outside what a decoded frame may hold.
    auto f = ApprovalRequestFrame::fromTexts(9, 1, 7, 10, 0xFF, "\xe4\xbd", "T", "b");
    const auto r =
        ApprovalFrameCodec::decodeApprovalRequest(*ApprovalFrameCodec::encodeApprovalRequest(f).value);
    ASSERT_TRUE(r);
    EXPECT_EQ(r.value->riskLevel, 2);
    EXPECT_EQ(r.value->flags, 0x07);
    // The broken pair becomes one U+FFFD replacement character (EF BF BD), not one for each byte.
    EXPECT_EQ(r.value->sessName(), "\xef\xbf\xbd");
}

TEST(ApprovalFrames, ResponseAndResolvedFrames) {
    const auto ok = ApprovalFrameCodec::decodeApprovalResponse(hex({0x36, 0x05, 0x00, 0x03}));
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok.value, (ApprovalResponseFrame{5, ApprovalDecision::alwaysAllow}));
    // Decision 4 lies just past alwaysAllow, which is 3.
    EXPECT_EQ(ApprovalFrameCodec::decodeApprovalResponse(hex({0x36, 0x05, 0x00, 0x04})).error->kind,
              Kind::invalidDecision);
    EXPECT_EQ(ApprovalFrameCodec::decodeApprovalResponse(hex({0x36, 0x05, 0x00})).error->kind,
              Kind::lengthMismatch);
    EXPECT_EQ(ApprovalFrameCodec::decodeApprovalResponse(hex({0x37, 0x05, 0x00, 0x01})).error->kind,
              Kind::badMagic);
    EXPECT_EQ(ApprovalFrameCodec::decodeApprovalResponse({}).error->kind, Kind::badMagic);
    EXPECT_EQ(ApprovalFrameCodec::encodeApprovalResponse({0x0102, ApprovalDecision::dismiss}),
              hex({0x36, 0x02, 0x01, 0x02}));

    const auto expired = ApprovalFrameCodec::decodeApprovalResolved(hex({0x56, 0x02, 0x01, 0x03}));
    ASSERT_TRUE(expired);
    EXPECT_EQ(expired.value->reqId, 0x0102);
    EXPECT_EQ(expired.value->outcome(), ApprovalOutcome::expired);
    // An unknown outcome byte is not an error: the raw 9 is kept, while outcome() reads it as
    // resolvedElsewhere.
    const auto unknown = ApprovalFrameCodec::decodeApprovalResolved(hex({0x56, 0x02, 0x01, 0x09}));
    EXPECT_EQ(unknown.value->rawOutcome, 9);
    EXPECT_EQ(unknown.value->outcome(), ApprovalOutcome::resolvedElsewhere);
    EXPECT_EQ(ApprovalFrameCodec::encodeApprovalResolved(0x0102, ApprovalOutcome::cancelled),
              hex({0x56, 0x02, 0x01, 0x05}));
}

}  // namespace
}  // namespace kh
