/*
 * Checks how resident memory is read, first from fixed text and then from the running process. The
 * table feeds statm lines and page sizes to the parser, so bad input can be tried without touching
 * the system. The live test compares readings taken before and after filling a large block, then
 * checks the form of the text version while that block is still held.
 */
#include "base/process_memory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace kh {
namespace {

// An `expected` of nullopt means the text or page size must be refused, which differs from a valid
// count of zero.
struct StatmCase {
    const char* name;
    const char* text;
    std::uint64_t pageSize;
    std::optional<std::uint64_t> expected;
};

class StatmTest : public ::testing::TestWithParam<StatmCase> {};

TEST_P(StatmTest, ResidentIsTheSecondCountTimesThePageSize) {
    const StatmCase& c = GetParam();
    EXPECT_EQ(residentBytesFromStatm(c.text, c.pageSize), c.expected);
}

// The typical row gives 3205 * 4096 = 13127680 bytes. In the overflow row the count itself still
// fits 64 bits, but its product with 4096 does not.
INSTANTIATE_TEST_SUITE_P(
    Cases, StatmTest,
    ::testing::Values(StatmCase{"typical", "61770 3205 2442 1 0 7386 0\n", 4096, 3205ull * 4096},
                      StatmCase{"largePages", "10 7 0 0 0 0 0", 65536, 7ull * 65536},
                      StatmCase{"zeroResident", "5 0 0 0 0 0 0", 4096, 0ull},
                      StatmCase{"onlyOneCount", "61770\n", 4096, std::nullopt},
                      StatmCase{"empty", "", 4096, std::nullopt},
                      StatmCase{"notNumbers", "size resident", 4096, std::nullopt},
                      StatmCase{"negative", "10 -3 0", 4096, std::nullopt},
                      StatmCase{"overflow", "1 18446744073709551615 0", 4096, std::nullopt},
                      StatmCase{"noPageSize", "1 2 3", 0, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProcessMemoryTest, ResidentSetGrowsWhenPagesAreTouched) {
    const auto before = residentMemoryBytes();
    ASSERT_TRUE(before.has_value());
    EXPECT_GT(*before, 0u);

    // 64 MiB written page by page must all become resident.
    constexpr std::size_t kBytes = 64u << 20;
    // new char[] leaves the bytes unset, so the memset is what touches the pages.
    std::unique_ptr<char[]> block(new char[kBytes]);
    std::memset(block.get(), 0x5A, kBytes);
    asm volatile("" : : "r"(block.get()) : "memory");  // the writes happen before the reading
    const auto after = residentMemoryBytes();
    ASSERT_TRUE(after.has_value());
    // Half the block is enough, which leaves room for other memory being released between the
    // readings.
    EXPECT_GE(*after, *before + kBytes / 2);
    EXPECT_EQ(block[kBytes - 1], 0x5A);

    const std::string text = residentMemoryMB();
    char* end = nullptr;
    const double mb = std::strtod(text.c_str(), &end);
    // strtod must stop at the end of the text, so no unit or space may follow the number.
    EXPECT_EQ(*end, '\0') << text;
    EXPECT_GE(mb, 64.0) << text;
    EXPECT_EQ(text.substr(text.find('.') + 1).size(), 1u) << text;
}

}  // namespace
}  // namespace kh
