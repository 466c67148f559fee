// The gzip member writer and reader, checked against zlib, python3's gzip module and gzip(1).

#include "asr/gzip_codec.h"
#include "asr/zlib_reference.h"
#include "base/process_runner.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <random>

namespace kh {
namespace {

std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list)
        s.push_back(static_cast<char>(b));
    return s;
}

// mt19937 yields the same sequence for a given seed on every platform, so a failing input can be
// reproduced.
std::string randomBytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s)
        c = static_cast<char>(rng() & 0xFF);
    return s;
}

// Reads the trailer fields, which gzip stores with the least significant byte first, unlike the
// frame fields of the protocol.
std::uint32_t le32(const std::string& s, std::size_t at) {
    return std::uint32_t(std::uint8_t(s[at])) | (std::uint32_t(std::uint8_t(s[at + 1])) << 8) |
           (std::uint32_t(std::uint8_t(s[at + 2])) << 16) | (std::uint32_t(std::uint8_t(s[at + 3])) << 24);
}

// A raw DEFLATE stream made by zlib directly (not by the code under test).
std::string rawDeflate(const std::string& data) {
    // Negative window bits ask for a stream without header or trailer, so that a test can put its
    // own header in front.
    return kh::test::zlibDeflate(data, 9, -15);
}

void writeFile(const std::filesystem::path& p, const std::string& data) {
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // an outside program opens it.
    std::ofstream(p, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
}

TEST(GzipCompress, EmptyInputGivesNoMemberAtAll) {
    auto out = Gzip::compress("");
    // Success with an empty string is a different result from failure, so both are checked.
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->empty());
}

TEST(GzipCompress, FixedHeaderAndLittleEndianTrailer) {
    const std::string input = "你好，世界 hello hello hello";
    auto out = Gzip::compress(input);
    ASSERT_TRUE(out);
    // A ten-byte header and an eight-byte trailer make 18, so a larger result has compressed data
    // in between. It also keeps the offsets below inside the string.
    ASSERT_GT(out->size(), 18u);
    EXPECT_EQ(out->substr(0, 10), bytes({0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x13}));
    const auto zlibCrc = static_cast<std::uint32_t>(
        ::crc32(0L, reinterpret_cast<const Bytef*>(input.data()), static_cast<uInt>(input.size())));
    EXPECT_EQ(le32(*out, out->size() - 8), zlibCrc);
    EXPECT_EQ(le32(*out, out->size() - 4), input.size());
}

TEST(GzipCrc, KnownValues) {
    EXPECT_EQ(Gzip::crc32Checksum(""), 0u);
    // 0xCBF43926 is the published check value of CRC-32 for the digits 1 to 9. The random block
    // after it compares a long input with zlib.
    EXPECT_EQ(Gzip::crc32Checksum("123456789"), 0xCBF43926u);
    const std::string r = randomBytes(100000, 7);
    EXPECT_EQ(Gzip::crc32Checksum(r),
              static_cast<std::uint32_t>(
                  ::crc32(0L, reinterpret_cast<const Bytef*>(r.data()), static_cast<uInt>(r.size()))));
}

struct RoundTripCase {
    const char* name;
    std::string data;
};

class GzipRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(GzipRoundTrip, DecompressGivesTheInputBack) {
    const auto& data = GetParam().data;
    auto packed = Gzip::compress(data);
    ASSERT_TRUE(packed);
    auto back = Gzip::decompressChecked(*packed);
    ASSERT_TRUE(back.ok()) << Gzip::describe(back.error);
    EXPECT_EQ(back.bytes, data);
}

// The inputs range from one byte to data that hardly shrinks and data that shrinks extremely, so
// both small and large ratios pass through the reader.
INSTANTIATE_TEST_SUITE_P(Inputs, GzipRoundTrip,
                         ::testing::Values(RoundTripCase{"oneByte", "x"},
                                           RoundTripCase{"json", R"({"result":{"text":"你好"}})"},
                                           RoundTripCase{"pcmLike", randomBytes(6400, 1)},
                                           RoundTripCase{"incompressible", randomBytes(300000, 2)},
                                           // Expands far beyond 20x: read whole, not cut off.
                                           RoundTripCase{"silence", std::string(1'000'000, '\0')}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GzipOutsideTools, Python3AndGzipReadOurMembers) {
    test::TempDir dir;
    // Random bytes followed by a long run give the compressor both incompressible and repetitive
    // data in one member.
    const std::string data = randomBytes(20000, 3) + std::string(5000, 'a');
    auto packed = Gzip::compress(data);
    ASSERT_TRUE(packed);
    const auto file = dir.path() / "ours.gz";
    writeFile(file, *packed);

    // The -t option makes gzip unpack the file and verify CRC and length without writing output.
    auto gz = runProcess({"gzip", "-t", file.string()});
    EXPECT_TRUE(gz.ok()) << gz.err << gz.error;

    auto py = runProcess(
        {"python3", "-c",
         "import gzip,sys; sys.stdout.buffer.write(gzip.decompress(open(sys.argv[1],'rb').read()))",
         file.string()});
    ASSERT_TRUE(py.ok()) << py.err << py.error;
    EXPECT_EQ(py.out, data);
}

TEST(GzipOutsideTools, WeReadMembersOfPython3AndGzip) {
    test::TempDir dir;
    const std::string data = "{\"result\":{\"text\":\"outside\"}}" + std::string(3000, 'z');
    const auto plain = dir.path() / "plain.json";
    writeFile(plain, data);

    // python3: mtime 0, no file name.
    auto py = runProcess(
        {"python3", "-c",
         "import gzip,sys; sys.stdout.buffer.write(gzip.compress(open(sys.argv[1],'rb').read(), mtime=0))",
         plain.string()});
    ASSERT_TRUE(py.ok()) << py.err;
    auto a = Gzip::decompressChecked(py.out);
    ASSERT_TRUE(a.ok()) << Gzip::describe(a.error);
    EXPECT_EQ(a.bytes, data);

    // gzip(1) with -N stores the file name (FNAME), which is skipped.
    auto gz = runProcess({"gzip", "-c", "-N", plain.string()});
    ASSERT_TRUE(gz.ok()) << gz.err;
    // Byte 3 holds the header flags and 0x08 is the one for a stored name. Without this check the
    // test could pass on a member that has no name to skip.
    ASSERT_TRUE(std::uint8_t(gz.out[3]) & 0x08);
    auto b = Gzip::decompressChecked(gz.out);
    ASSERT_TRUE(b.ok()) << Gzip::describe(b.error);
    EXPECT_EQ(b.bytes, data);
}

TEST(GzipDecompress, AllOptionalHeaderFieldsAreSkipped) {
    const std::string data = "optional fields";
    // 0x1E is 0x02 + 0x04 + 0x08 + 0x10, the flags of the four fields added below. Their order is
    // fixed by the gzip format. The extra field starts with its length, 03 00 for the three bytes
    // "abc", and the two texts end at their zero byte.
    std::string member = bytes({0x1F, 0x8B, 0x08, 0x1E, 0, 0, 0, 0, 0, 0x03});
    member += bytes({0x03, 0x00}) + "abc";      // FEXTRA
    member += std::string("name.txt") + '\0';   // FNAME
    member += std::string("a comment") + '\0';  // FCOMMENT
    member += bytes({0x12, 0x34});              // FHCRC
    member += rawDeflate(data);
    member += std::string(8, '\0');  // wrong CRC and length: accepted
    auto r = Gzip::decompressChecked(member);
    ASSERT_TRUE(r.ok()) << Gzip::describe(r.error);
    EXPECT_EQ(r.bytes, data);
}

TEST(GzipDecompress, WrongTrailerIsAccepted) {
    auto packed = *Gzip::compress("trailer does not matter");
    // Inverting all eight bytes makes both the CRC and the length differ from the true values.
    for (std::size_t i = packed.size() - 8; i < packed.size(); ++i)
        packed[i] = static_cast<char>(~packed[i]);
    auto r = Gzip::decompressChecked(packed);
    ASSERT_TRUE(r.ok()) << Gzip::describe(r.error);
    EXPECT_EQ(r.bytes, "trailer does not matter");
}

struct BadMember {
    const char* name;
    std::string bytes;
    Gzip::GunzipError expected;
};

class GzipBadMember : public ::testing::TestWithParam<BadMember> {};

TEST_P(GzipBadMember, FailsWithItsReason) {
    auto r = Gzip::decompressChecked(GetParam().bytes);
    EXPECT_EQ(r.error, GetParam().expected) << Gzip::describe(r.error);
    // Output produced before the fault must not reach the caller, so a partial text cannot be
    // taken for a whole one.
    EXPECT_TRUE(r.bytes.empty());
}

std::string goodMember() {
    return *Gzip::compress(std::string(2000, 'q') + "tail");
}

// 17 bytes are one less than header and trailer need, while "emptyBody" has exactly 18 and nothing
// between them. "extraPastTheEnd" claims 65535 extra bytes where ten follow. In "garbageDeflate"
// the low three bits of 0xFF mean a final block of the reserved type 3, which no decoder accepts.
INSTANTIATE_TEST_SUITE_P(
    Members, GzipBadMember,
    ::testing::
        Values(BadMember{"seventeenBytes", goodMember().substr(0, 17), Gzip::GunzipError::tooShort},
               BadMember{"wrongMagic", "\x1F\x8C" + goodMember().substr(2), Gzip::GunzipError::badMagic},
               BadMember{"emptyBody", bytes({0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3}) + std::string(8, '\0'),
                         Gzip::GunzipError::emptyBody},
               BadMember{"nameWithoutTerminator",
                         bytes({0x1F, 0x8B, 8, 0x08, 0, 0, 0, 0, 0, 3}) + std::string(20, 'n'),
                         Gzip::GunzipError::badHeader},
               BadMember{"extraPastTheEnd",
                         bytes({0x1F, 0x8B, 8, 0x04, 0, 0, 0, 0, 0, 3, 0xFF, 0xFF}) + std::string(10, 'x'),
                         Gzip::GunzipError::badHeader},
               BadMember{
                   "truncatedDeflate",
                   [] {
                       auto m = *Gzip::compress(std::string(50000, 'a') + std::string(50000, 'b'));
                       // Keeps the header and the first half of the compressed data, then adds
                       // eight bytes in place of the trailer. Of a 118-byte member, 10 + 50 bytes
                       // stay, so the length check passes and the fault appears only while
                       // inflating.
                       return m.substr(0, 10 + (m.size() - 18) / 2) + std::string(8, '\0');
                   }(),
                   Gzip::GunzipError::truncatedData},
               BadMember{"garbageDeflate",
                         bytes({0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3, 0xFF, 0xFF, 0xFF}) + std::string(8, '\0'),
                         Gzip::GunzipError::corruptData}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GzipDecompress, InflatingBeyondTheCapIsAnError) {
    auto packed = *Gzip::compress(std::string(10u << 20, '\0'));
    // The member is valid and fails only because 10 MiB exceeds the default limit; the same bytes
    // pass below with a limit of 16 MiB.
    EXPECT_EQ(Gzip::decompressChecked(packed).error, Gzip::GunzipError::tooLarge);
    auto big = Gzip::decompressChecked(packed, 16u << 20);
    ASSERT_TRUE(big.ok());
    EXPECT_EQ(big.bytes.size(), 10u << 20);
    // Exactly at the cap is fine; one byte over is not.
    auto exact = *Gzip::compress(std::string(1000, 'e'));
    EXPECT_TRUE(Gzip::decompressChecked(exact, 1000).ok());
    EXPECT_EQ(Gzip::decompressChecked(exact, 999).error, Gzip::GunzipError::tooLarge);
}

}  // namespace
}  // namespace kh
