/*
 * Checks UUID creation and recognition, the UTC text forms of a time point, and the RFC 3339
 * parser that reads such text back. One fixed instant, kT, serves both directions: the formatter
 * tests expect its text, and most accepted parser rows must come back to it plus a fraction. The
 * last test joins the two halves by feeding formatter output to the parser.
 */
#include "base/ids_time.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace kh {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

TEST(Uuid, IsUpperCaseVersion4AndUnique) {
    const std::regex form("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$");
    std::set<std::string> seen;
    // A repeated id leaves the set smaller than the loop count, so the size check after the loop
    // detects duplicates.
    for (int i = 0; i < 2000; ++i) {
        std::string id = makeUuid();
        ASSERT_TRUE(std::regex_match(id, form)) << id;
        EXPECT_TRUE(isUuid(id));
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 2000u);
}

TEST(Uuid, Recognition) {
    EXPECT_TRUE(isUuid("3F2504E0-4F89-41D3-9A0C-0305E82C3301"));
    EXPECT_TRUE(isUuid("3f2504e0-4f89-41d3-9a0c-0305e82c3301"));
    EXPECT_FALSE(isUuid("3F2504E0-4F89-41D3-9A0C-0305E82C330"));
    EXPECT_FALSE(isUuid("3F2504E0-4F89-41D3-9A0C-0305E82C33011"));
    // Still 36 characters with four hyphens, but they are misplaced, so neither the length nor a
    // hyphen count is enough to accept it.
    EXPECT_FALSE(isUuid("3F2504E04F89-41D3-9A0C-0305E82C3301-"));
    EXPECT_FALSE(isUuid("3F2504E0-4F89-41D3-9A0C-0305E82C330G"));
    // The braces replace two digits, keeping the length at 36; the refusal must come from the
    // characters themselves.
    EXPECT_FALSE(isUuid("{3F2504E0-4F89-41D3-9A0C-0305E82C33}"));
    EXPECT_FALSE(isUuid(""));
}

const system_clock::time_point kT = system_clock::time_point{1'740'816'930s};  // 2025-03-01T08:15:30Z

TEST(Iso8601, FormatsUtc) {
    EXPECT_EQ(iso8601(kT), "2025-03-01T08:15:30Z");
    EXPECT_EQ(iso8601(kT + 999ms), "2025-03-01T08:15:30Z");  // whole seconds, truncated
    EXPECT_EQ(iso8601Millis(kT + 123ms), "2025-03-01T08:15:30.123Z");
    EXPECT_EQ(iso8601Millis(kT), "2025-03-01T08:15:30.000Z");
    EXPECT_EQ(iso8601(system_clock::time_point{}), "1970-01-01T00:00:00Z");
    // Before the epoch the seconds must round down: -1500 ms is second -2 plus 500 ms, hence
    // 58.500. Truncating toward zero would give second -1 and a negative fraction.
    EXPECT_EQ(iso8601Millis(system_clock::time_point{} - 1500ms), "1969-12-31T23:59:58.500Z");
    EXPECT_EQ(iso8601(system_clock::time_point{951'782'400s}), "2000-02-29T00:00:00Z");
    EXPECT_EQ(dateDescription(kT + 999ms), "2025-03-01 08:15:30 +0000");
    EXPECT_EQ(dateDescription(system_clock::time_point{}), "1970-01-01 00:00:00 +0000");
}

struct ParseCase {
    const char* text;
    // nullopt means the text must be refused.
    std::optional<system_clock::time_point> expected;
};

class Rfc3339 : public ::testing::TestWithParam<ParseCase> {};

TEST_P(Rfc3339, Parses) {
    EXPECT_EQ(parseRfc3339(GetParam().text), GetParam().expected) << GetParam().text;
}

// Offsets are subtracted to reach UTC: 13:45:30 at +0530 is 08:15:30, which is kT. Fractions keep
// nine digits and a tenth is dropped. February 29 is accepted in 2024 but refused in 2025.
INSTANTIATE_TEST_SUITE_P(
    Cases, Rfc3339,
    ::testing::Values(
        ParseCase{"2025-03-01T08:15:30Z", kT}, ParseCase{"2025-03-01t08:15:30z", kT},
        ParseCase{"2025-03-01 08:15:30Z", kT}, ParseCase{"2025-03-01T16:15:30+08:00", kT},
        ParseCase{"2025-03-01T03:15:30-05:00", kT}, ParseCase{"2025-03-01T08:15:30+00:00", kT},
        ParseCase{"2025-03-01T08:15:30-00:00", kT}, ParseCase{"2025-03-01T13:45:30+0530", kT},
        ParseCase{"2025-03-01T08:15:30.123Z", kT + 123ms}, ParseCase{"2025-03-01T08:15:30.5Z", kT + 500ms},
        ParseCase{"2025-03-01T08:15:30.123456Z", kT + 123456us},
        ParseCase{"2025-03-01T08:15:30.123456789Z", kT + 123456789ns},
        ParseCase{"2025-03-01T08:15:30.1234567891Z", kT + 123456789ns},
        ParseCase{"2025-03-01T09:15:30.250+01:00", kT + 250ms},
        ParseCase{"2024-02-29T00:00:00Z", system_clock::time_point{1'709'164'800s}},
        ParseCase{"1969-12-31T23:59:59Z", system_clock::time_point{-1s}},
        ParseCase{"2025-02-29T00:00:00Z", std::nullopt}, ParseCase{"2025-02-30T00:00:00Z", std::nullopt},
        ParseCase{"2025-13-01T00:00:00Z", std::nullopt}, ParseCase{"2025-00-01T00:00:00Z", std::nullopt},
        ParseCase{"2025-03-01T24:00:00Z", std::nullopt}, ParseCase{"2025-03-01T08:60:00Z", std::nullopt},
        ParseCase{"2025-03-01T08:15:30", std::nullopt}, ParseCase{"2025-03-01", std::nullopt},
        ParseCase{"2025-03-01T08:15Z", std::nullopt}, ParseCase{"2025-03-01T08:15:30.Z", std::nullopt},
        ParseCase{"2025-03-01T08:15:30Zjunk", std::nullopt},
        // Years the clock cannot hold (its nanoseconds cover about 1678 to 2262) are refused.
        ParseCase{"9999-12-31T23:59:59Z", std::nullopt}, ParseCase{"0001-01-01T00:00:00Z", std::nullopt},
        ParseCase{"2262-06-01T00:00:00Z", std::nullopt}, ParseCase{"1677-01-01T00:00:00Z", std::nullopt},
        ParseCase{"2261-12-31T23:59:59Z", system_clock::time_point{9'214'646'399s}},
        ParseCase{"2025-03-01T08:15:30+08", std::nullopt},
        ParseCase{"2025-03-01T08:15:30+24:00", std::nullopt},
        ParseCase{" 2025-03-01T08:15:30Z", std::nullopt}, ParseCase{"25-03-01T08:15:30Z", std::nullopt},
        ParseCase{"", std::nullopt}));

TEST(Rfc3339, RoundTripsTheFormatters) {
    for (auto t :
         {kT, kT + 1ms, kT + 999ms, system_clock::time_point{}, system_clock::time_point{4'102'444'800s}}) {
        // Each formatter drops what it cannot print, so the expected value is floored to the same
        // unit: kT + 999ms survives the millisecond form whole but returns as kT from the seconds
        // form.
        EXPECT_EQ(parseRfc3339(iso8601Millis(t)), floor<milliseconds>(t));
        EXPECT_EQ(parseRfc3339(iso8601(t)), floor<seconds>(t));
    }
}

}  // namespace
}  // namespace kh
