/*
 * Checks the procfs parsers on literal text laid out like the kernel's files, so malformed and
 * cut-off input can be tried without a process. The stat parser runs over a table of StatCase
 * rows, one generated test per row; the other parsers are called directly. Text that lacks the
 * wanted value must give an empty optional, while an empty command line gives an empty list.
 */
#include <gtest/gtest.h>

#include "platform/linux/procfs_parse.h"

namespace kh {
namespace {

struct StatCase {
    const char* label;
    std::string text;
    // When false, the fields after it are placeholders: the test returns before comparing them.
    bool parses;
    int pid;
    std::string comm;
    char state;
    int ppid;
    std::uint64_t startTicks;
};

// Fields 5..21 of a real line, between ppid and starttime.
const std::string kMiddle = "1234 1234 0 -1 4194560 1090 0 0 0 3 1 0 0 20 0 1 0";

class ParseStat : public ::testing::TestWithParam<StatCase> {};

TEST_P(ParseStat, ReadsPidCommStatePpidAndStart) {
    const StatCase& c = GetParam();
    const auto f = procfs::parseStat(c.text);
    ASSERT_EQ(f.has_value(), c.parses) << c.label;
    if (!f) return;
    EXPECT_EQ(f->pid, c.pid);
    EXPECT_EQ(f->comm, c.comm);
    EXPECT_EQ(f->state, c.state);
    EXPECT_EQ(f->ppid, c.ppid);
    EXPECT_EQ(f->startTicks, c.startTicks);
}

// The name may itself hold blanks and parentheses, so it runs from the first "(" to the last ")":
// "9 (a) b (c)) Z 1" gives "a) b (c)". The "empty name" row ends right at the start time, so later
// fields are not required.
INSTANTIATE_TEST_SUITE_P(
    Lines, ParseStat,
    ::testing::Values(StatCase{"plain",
                               "1234 (bash) S 1000 " + kMiddle + " 987654 12345 678 18446744073709551615\n",
                               true, 1234, "bash", 'S', 1000, 987654},
                      StatCase{"blank in name", "77 (Web Content) R 5 " + kMiddle + " 42 1 2\n", true, 77,
                               "Web Content", 'R', 5, 42},
                      StatCase{"parentheses in name", "9 (a) b (c)) Z 1 " + kMiddle + " 7 0 0", true, 9,
                               "a) b (c)", 'Z', 1, 7},
                      StatCase{"empty name", "10 () S 2 " + kMiddle + " 3", true, 10, "", 'S', 2, 3},
                      StatCase{"truncated before starttime", "11 (x) S 2 1 2 3", false, 0, "", '?', 0, 0},
                      StatCase{"no parentheses", "12 x S 2 " + kMiddle + " 3", false, 0, "", '?', 0, 0},
                      StatCase{"pid not a number", "ab (x) S 2 " + kMiddle + " 3", false, 0, "", '?', 0, 0},
                      StatCase{"empty", "", false, 0, "", '?', 0, 0}),
    [](const auto& info) {
        // GoogleTest allows only letters, digits and underscores in these names, so "blank in
        // name" becomes "blank_in_name". Labels must stay distinct after this change.
        std::string name = info.param.label;
        for (char& ch : name)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

TEST(ParseCmdline, SplitsAtNulAndKeepsEmptyArguments) {
    using V = std::vector<std::string>;
    // The explicit length keeps the embedded NULs, where a plain literal would stop at the first
    // one: 8 + 3 + 9 bytes make 20.
    EXPECT_EQ(procfs::parseCmdline(std::string("python3\0-c\0print(1)\0", 20)),
              (V{"python3", "-c", "print(1)"}));
    EXPECT_EQ(procfs::parseCmdline(std::string("a\0\0b\0", 5)), (V{"a", "", "b"}));
    EXPECT_EQ(procfs::parseCmdline("no-trailing-nul"), (V{"no-trailing-nul"}));
    EXPECT_TRUE(procfs::parseCmdline("").empty());
}

TEST(ParseStatusUid, TakesTheRealUid) {
    // The Uid line lists the real, effective, saved and filesystem ids; the effective one is 0
    // here, so taking the wrong column would show.
    EXPECT_EQ(procfs::parseStatusUid("Name:\tbash\nUmask:\t0022\nUid:\t1000\t0\t1000\t1000\nGid:\t5\n"),
              1000u);
    EXPECT_EQ(procfs::parseStatusUid("Uid: 0 0 0 0"), 0u);
    EXPECT_FALSE(procfs::parseStatusUid("Name:\tbash\nGid:\t5\n").has_value());
    EXPECT_FALSE(procfs::parseStatusUid("Uid:\tx\n").has_value());
}

TEST(ParseBootTime, FindsTheBtimeLine) {
    EXPECT_EQ(procfs::parseBootTime("cpu  1 2 3\nintr 5\nbtime 1750000000\nprocesses 9\n"), 1750000000);
    EXPECT_FALSE(procfs::parseBootTime("cpu 1\n").has_value());
    // 250 ticks at 100 per second are 2 whole seconds, the half being dropped; a rate of 0 leaves
    // just the boot time instead of dividing by zero.
    EXPECT_EQ(procfs::startTimeSeconds(1'000, 250, 100), 1'002);
    EXPECT_EQ(procfs::startTimeSeconds(1'000, 250, 0), 1'000);
}

}  // namespace
}  // namespace kh
