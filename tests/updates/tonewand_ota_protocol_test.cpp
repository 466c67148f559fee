/*
 * Checks the binary frames of the firmware transfer. A BEGIN frame is built, compared with literal
 * bytes, cut into numbered fragments for a write limit and put together again by the assembler;
 * status and info frames are decoded and encoded back. Steps that can fail return a variant
 * holding either the result or an error, and std::get on the wrong alternative would throw.
 * Numbers wider than a byte travel little-endian.
 */
#include "updates/tonewand_ota_protocol.h"

#include <gtest/gtest.h>

#include <string>

namespace kh {
namespace {

namespace P = TonewandOTAProtocol;

OtaBytes bytesOf(std::initializer_list<int> v) {
    OtaBytes out;
    for (int b : v)
        out.push_back(static_cast<std::uint8_t>(b));
    return out;
}

// The values are chosen so that a misplaced byte shows up: size and resume offset have four
// different bytes, and the digest and signature count upwards. Neither length is checked here, so
// a test can ask for a version or signature that the encoder must refuse.
TonewandOTABegin beginWith(std::size_t versionLength, std::size_t signatureLength) {
    TonewandOTABegin b;
    b.schema = 1;
    b.hardware = 14;
    b.protocolVersion = 5;
    b.version = std::string(versionLength, '7');
    b.imageSize = 0x01020304;
    for (int i = 0; i < 32; ++i)
        b.sha256.push_back(static_cast<std::uint8_t>(0xA0 + i));
    for (std::size_t i = 0; i < signatureLength; ++i)
        b.signature.push_back(static_cast<std::uint8_t>(i));
    b.resumeOffset = 0x11223344;
    return b;
}

TEST(TonewandOTAProtocolTest, BeginGoldenBytes) {
    const auto small = P::encodeBegin(beginWith(0, 0));
    ASSERT_TRUE(std::holds_alternative<OtaBytes>(small));
    // Type, schema, hardware, protocol and version length take one byte each; the image size
    // follows in four. With an empty version and signature the frame is 5 + 4 + 32 + 2 + 4 = 47
    // bytes, counting the digest, the signature length and the resume offset.
    OtaBytes expected = bytesOf({0x02, 0x01, 0x0E, 0x05, 0x00, 0x04, 0x03, 0x02, 0x01});
    for (int i = 0; i < 32; ++i)
        expected.push_back(static_cast<std::uint8_t>(0xA0 + i));
    for (int b : {0x00, 0x00, 0x44, 0x33, 0x22, 0x11})
        expected.push_back(static_cast<std::uint8_t>(b));
    EXPECT_EQ(std::get<OtaBytes>(small), expected);
    EXPECT_EQ(std::get<OtaBytes>(small).size(), 47u);

    const auto big = P::encodeBegin(beginWith(31, 71));
    ASSERT_TRUE(std::holds_alternative<OtaBytes>(big));
    const OtaBytes& f = std::get<OtaBytes>(big);
    ASSERT_EQ(f.size(), 149u);
    EXPECT_EQ(f[4], 31);
    EXPECT_EQ(f[5], '7');
    // Fields after the version shift by its length: the size starts at 5 + 31 = 36 and the
    // signature length at 41 + 31 = 72. The whole frame is 47 + 31 + 71 = 149 bytes.
    EXPECT_EQ(f[36], 0x04);            // size, little-endian, after the version
    EXPECT_EQ(f[41 + 31], 71);         // signature length low byte
    EXPECT_EQ(f[41 + 31 + 1], 0);      // high byte
    EXPECT_EQ(f[43 + 31], 0);          // first signature byte
    EXPECT_EQ(f[43 + 31 + 71], 0x44);  // resume offset
    EXPECT_EQ(std::get<TonewandOTABegin>(P::decodeBegin(f)), beginWith(31, 71));  // round trip
}

TEST(TonewandOTAProtocolTest, BeginRefusesValuesThatDoNotFit) {
    auto longVersion = beginWith(32, 0);
    auto shortDigest = beginWith(0, 0);
    shortDigest.sha256.resize(31);
    // The signature length field has two bytes, so 65,535 is the largest length it can hold and
    // 65,536 must be refused rather than wrap to 0.
    auto bigSignature = beginWith(0, 65536);
    for (const auto& b : {longVersion, shortDigest, bigSignature}) {
        const auto r = P::encodeBegin(b);
        ASSERT_TRUE(std::holds_alternative<TonewandOTAProtocolError>(r));
        EXPECT_EQ(std::get<TonewandOTAProtocolError>(r), TonewandOTAProtocolError::invalidValue);
    }
    EXPECT_TRUE(std::holds_alternative<OtaBytes>(P::encodeBegin(beginWith(0, 65535))));
}

TEST(TonewandOTAProtocolTest, Fragments) {
    const auto b = beginWith(31, 71);  // 149 bytes
    const auto whole = P::encodeBeginFragments(b, 185);
    ASSERT_TRUE(std::holds_alternative<std::vector<OtaBytes>>(whole));
    ASSERT_EQ(std::get<std::vector<OtaBytes>>(whole).size(), 1u);
    EXPECT_EQ(std::get<std::vector<OtaBytes>>(whole)[0][0], 0x02);

    // A fragment spends 5 bytes on its own header. A limit of 6 would leave a single byte for data
    // and is refused; 7 is the smallest limit accepted.
    EXPECT_TRUE(std::holds_alternative<TonewandOTAProtocolError>(P::encodeBeginFragments(b, 6)));

    const auto tiny = P::encodeBeginFragments(b, 7);
    ASSERT_TRUE(std::holds_alternative<std::vector<OtaBytes>>(tiny));
    const auto& frags = std::get<std::vector<OtaBytes>>(tiny);
    // Each fragment carries 7 - 5 = 2 bytes of BEGIN, so 149 bytes need 74 full fragments and one
    // with the last byte.
    ASSERT_EQ(frags.size(), 75u);
    for (std::size_t i = 0; i + 1 < frags.size(); ++i) {
        ASSERT_EQ(frags[i].size(), 7u);
        EXPECT_EQ(frags[i][0], 0x05);
        // Bytes 1 and 2 hold the index counted from 0, bytes 3 and 4 the total, which is the same
        // in each fragment.
        EXPECT_EQ(frags[i][1] | (frags[i][2] << 8), static_cast<int>(i));
        EXPECT_EQ(frags[i][3] | (frags[i][4] << 8), 75);
    }
    EXPECT_EQ(frags.back().size(), 6u);  // one BEGIN byte

    // A 121-byte BEGIN at a write limit of 20: 9 fragments of 15 bytes, fragment 1 starts 05 01 00 09 00.
    const auto nine = P::encodeBeginFragments(beginWith(29, 45), 20);
    ASSERT_TRUE(std::holds_alternative<std::vector<OtaBytes>>(nine));
    const auto& f9 = std::get<std::vector<OtaBytes>>(nine);
    ASSERT_EQ(f9.size(), 9u);
    EXPECT_EQ(OtaBytes(f9[1].begin(), f9[1].begin() + 5), bytesOf({0x05, 0x01, 0x00, 0x09, 0x00}));
    EXPECT_EQ(f9.back().size(), 6u);
}

TEST(TonewandOTAProtocolTest, FragmentsReassembleForEveryWriteLimit) {
    // These signatures give BEGIN frames of 78, 149 and 378 bytes. Limits from 7 to 517 therefore
    // cover both roads for each of them: many fragments, and one plain BEGIN frame once it fits.
    // The assembler must accept either form.
    for (std::size_t sig : {0u, 71u, 300u}) {
        const auto b = beginWith(31, sig);
        const OtaBytes whole = std::get<OtaBytes>(P::encodeBegin(b));
        for (std::size_t limit = 7; limit <= 517; ++limit) {
            const auto r = P::encodeBeginFragments(b, limit);
            ASSERT_TRUE(std::holds_alternative<std::vector<OtaBytes>>(r)) << limit;
            TonewandOTABeginAssembler assembler;
            // Starting from invalid makes an empty fragment list fail the check after the loop.
            // Only the outcome of the last frame is compared, and a fresh assembler is used for
            // each limit so no state carries over.
            TonewandOTABeginAssembler::Outcome last = TonewandOTABeginAssembler::Outcome::invalid;
            for (const auto& frame : std::get<std::vector<OtaBytes>>(r)) {
                ASSERT_LE(frame.size(), limit);
                last = assembler.add(frame);
            }
            ASSERT_EQ(last, TonewandOTABeginAssembler::Outcome::complete) << limit;
            ASSERT_EQ(assembler.frame(), whole) << limit;
        }
    }
}

TEST(TonewandOTAProtocolTest, StatusTable) {
    struct Case {
        OtaBytes bytes;
        std::optional<TonewandOTAStatus> status;
    };
    // A status frame is exactly 7 bytes: type 0x82, state, four offset bytes, code. So 00 10 00 00
    // reads as 4,096. The refused rows each change one thing: state 7 is past confirmed (6), code
    // 9 is past 8, the length is 6 or 8, or the type is wrong.
    const Case cases[] = {
        {bytesOf({0x82, 0x02, 0x00, 0x10, 0x00, 0x00, 0x00}),
         TonewandOTAStatus{TonewandOTAState::receiving, 4096, 0}},
        {bytesOf({0x82, 0x06, 0x78, 0x56, 0x34, 0x12, 0x08}),
         TonewandOTAStatus{TonewandOTAState::confirmed, 0x12345678, 8}},
        {bytesOf({0x82, 0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0x04}),
         TonewandOTAStatus{TonewandOTAState::receiving, 0xFFFFFFFF, 4}},
        {bytesOf({0x82, 0x07, 0x00, 0x10, 0x00, 0x00, 0x00}), std::nullopt},
        {bytesOf({0x82, 0x02, 0x00, 0x10, 0x00, 0x00, 0x09}), std::nullopt},
        {bytesOf({0x82, 0x02, 0x00, 0x10, 0x00, 0x00}), std::nullopt},
        {bytesOf({0x82, 0x02, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00}), std::nullopt},
        {bytesOf({0x81, 0x02, 0x00, 0x10, 0x00, 0x00, 0x00}), std::nullopt},
        {bytesOf({}), std::nullopt},
    };
    for (const auto& c : cases) {
        const auto r = P::decodeStatus(c.bytes);
        if (c.status) {
            ASSERT_TRUE(std::holds_alternative<TonewandOTAStatus>(r));
            EXPECT_EQ(std::get<TonewandOTAStatus>(r), *c.status);
            EXPECT_EQ(P::encodeStatus(*c.status), c.bytes);
        } else {
            ASSERT_TRUE(std::holds_alternative<TonewandOTAProtocolError>(r));
            EXPECT_EQ(std::get<TonewandOTAProtocolError>(r), TonewandOTAProtocolError::invalidFrame);
        }
    }
}

TEST(TonewandOTAProtocolTest, InfoTable) {
    OtaBytes good = bytesOf({0x81, 0x01, 0x08});
    for (char c : std::string("tonewand"))
        good.push_back(static_cast<std::uint8_t>(c));
    // Hardware, protocol, state and version length come between the two texts. The total is 3 + 8
    // + 4 + 5 = 20 bytes, which puts the state at index 3 + 8 + 2 = 13; the bad-state case below
    // relies on that index.
    for (int b : {0x0E, 0x05, 0x00, 0x05})
        good.push_back(static_cast<std::uint8_t>(b));
    for (char c : std::string("1.2.0"))
        good.push_back(static_cast<std::uint8_t>(c));
    ASSERT_EQ(good.size(), 20u);
    const auto r = P::decodeInfo(good);
    ASSERT_TRUE(std::holds_alternative<TonewandOTAInfo>(r));
    const TonewandOTAInfo expected{1, "tonewand", 14, 5, TonewandOTAState::idle, "1.2.0"};
    EXPECT_EQ(std::get<TonewandOTAInfo>(r), expected);
    EXPECT_EQ(P::encodeInfo(expected), good);

    auto trailing = good;
    trailing.push_back(0);
    auto longProduct = good;
    // The length byte now claims 32 characters where the whole frame has only 20 bytes.
    longProduct[2] = 32;
    auto badState = good;
    badState[13] = 7;
    auto shortVersion = good;
    // The version length still says 5 but only 4 characters are left, so the decoder must refuse
    // it instead of reading past the end.
    shortVersion.resize(shortVersion.size() - 1);
    auto invalidUtf8 = good;
    invalidUtf8[3] = 0xFF;
    // Zero-length product and version are valid, which makes 7 bytes a complete info frame.
    const OtaBytes emptyTexts = bytesOf({0x81, 0x01, 0x00, 0x0E, 0x05, 0x06, 0x00});
    for (const auto& bad :
         {trailing, longProduct, badState, shortVersion, invalidUtf8, bytesOf({0x81, 0x01})})
        EXPECT_TRUE(std::holds_alternative<TonewandOTAProtocolError>(P::decodeInfo(bad)));
    const auto empty = P::decodeInfo(emptyTexts);
    ASSERT_TRUE(std::holds_alternative<TonewandOTAInfo>(empty));
    EXPECT_EQ(std::get<TonewandOTAInfo>(empty).state, TonewandOTAState::confirmed);
}

TEST(TonewandOTAProtocolTest, DataCarriesFullOffsets) {
    const std::uint8_t chunk[] = {9, 8, 7};
    // A data frame has no type byte: it opens with the four offset bytes and the chunk follows
    // unchanged.
    const OtaBytes f = P::encodeData(0x01234567, chunk, 3);
    EXPECT_EQ(f, bytesOf({0x67, 0x45, 0x23, 0x01, 9, 8, 7}));
}

}  // namespace
}  // namespace kh
