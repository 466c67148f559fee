/*
 * Checks how a process start time is found: first the parsing of the start ticks from stat text
 * built in the test, then the result for the running process. The table covers readable lines and
 * ones that must give no value, while the second test compares against the steady clock.
 */
#include "base/process_start.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

namespace kh {
namespace {

// Fields 3..21 of a stat line, then the start time and what follows it.
std::string statLine(const std::string& comm, const std::string& start) {
    return "4242 (" + comm + ") S 1 4242 4242 0 -1 4194560 120 0 0 0 1 0 0 0 20 0 1 0 " + start +
           " 8192 100 18446744073709551615\n";
}

TEST(ProcessStartTest, TheStartTicksAreField22AfterTheCommandName) {
    struct Case {
        const char* what;
        std::string text;
        std::optional<unsigned long long> ticks;
    };
    // The bracketed name needs the last closing bracket as its end: cutting at the first one would
    // shift the fields by four and read 20 instead of 77.
    const Case cases[] = {
        {"plain name", statLine("kestreliahost", "123456"), 123456ull},
        {"name with brackets and blanks", statLine("a) S 1 2 (b", "77"), 77ull},
        {"last field, no newline", "1 (x) S 1 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 99", 99ull},
        {"cut short", "1 (x) S 1 1 1 0 -1 0 0 0 0", std::nullopt},
        {"not a number", statLine("x", "12ab"), std::nullopt},
        {"no name", "1 x S 1 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 99", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(startTicksFromStat(c.text), c.ticks) << c.what;
}

TEST(ProcessStartTest, ThisProcessStartedBeforeNowOnTheMonotonicClock) {
    const auto started = processStartTime();
    ASSERT_TRUE(started);
    const auto now = std::chrono::steady_clock::now();
    EXPECT_LE(*started, now);
    // This test program started well within the last hour.
    EXPECT_LT(now - *started, std::chrono::hours(1));
}

}  // namespace
}  // namespace kh
