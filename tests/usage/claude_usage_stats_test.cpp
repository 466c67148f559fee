// Status-line captures: one report read into a reading, the newest parsable capture of a folder,
// deletion of week-old captures, the stored form and the context percentage of one report.

#include "usage/claude_usage_stats.h"

#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <fstream>

namespace kh {
namespace {

namespace fs = std::filesystem;
using Time = ClaudeUsageStats::Time;
using namespace std::chrono_literals;

// The readings below take this fixed moment as now, so file ages such as two hours or eight days
// do not depend on the real clock.
const Time kNow{std::chrono::seconds(1'780'000'000)};

// The unnamed stream is destroyed at the end of its statement, so the text is flushed and the file
// closed before utimes sets the time; a later flush would put the real time back. A failed ASSERT
// leaves this helper, not the test that called it.
void writeCapture(const fs::path& file, const std::string& text, Time mtime) {
    std::ofstream(file, std::ios::binary) << text;
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(mtime.time_since_epoch()).count();
    const timeval times[2] = {{s, 0}, {s, 0}};
    ASSERT_EQ(::utimes(file.c_str(), times), 0);
}

// std::to_string prints six decimals, so report(10, 20) holds 10.000000 and 20.000000. It has no
// "resets_at", which leaves both reset times empty.
std::string report(double session, double week) {
    return R"({"rate_limits":{"five_hour":{"used_percentage":)" + std::to_string(session) +
           R"(},"seven_day":{"used_percentage":)" + std::to_string(week) + "}}}";
}

TEST(StatusLineCaptureTest, ReportMembersAndTheirTypes) {
    const auto full = status_line_capture::parseReport(R"({
        "rate_limits": {"five_hour": {"used_percentage": 42, "resets_at": 1780003600},
                        "seven_day": {"used_percentage": 12.5, "resets_at": "1780003600"}},
        "context_window": {"used_percentage": 73.9, "remaining_percentage": 26.1,
            "current_usage": {"input_tokens": 100, "cache_creation_input_tokens": 20,
                              "cache_read_input_tokens": 3000, "output_tokens": 50}},
        "cost": {"total_cost_usd": 1.25, "total_lines_added": 7, "total_lines_removed": 2.0},
        "model": {"id": "ignored"}})");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->sessionUsedPercent, 42.0);  // an integer reads as its value
    EXPECT_EQ(full->sessionResetsAt, Time(std::chrono::seconds(1'780'003'600)));
    EXPECT_EQ(full->weekUsedPercent, 12.5);
    EXPECT_FALSE(full->weekResetsAt);  // a string is not a time
    EXPECT_EQ(full->contextUsedPercent, 73.9);
    EXPECT_EQ(full->contextRemainingPercent, 26.1);
    // Input adds up all three input counts, 100 + 20 + 3000; the 50 output tokens stay apart.
    EXPECT_EQ(full->inputTokens, 3120);
    EXPECT_EQ(full->outputTokens, 50);
    EXPECT_EQ(full->totalCostUSD, 1.25);
    EXPECT_EQ(full->linesAdded, 7);
    EXPECT_EQ(full->linesRemoved, 0);  // counts are integers only
    EXPECT_FALSE(full->lastUpdated);

    // An empty "rate_limits" object is enough to accept a report; all other members then keep
    // their defaults.
    EXPECT_EQ(status_line_capture::parseReport(R"({"rate_limits":{}})"), ClaudeUsageStats{});
    // The largest 64-bit count plus 5 would overflow a signed integer, so the sum has to stop at
    // the maximum.
    const auto saturated = status_line_capture::parseReport(
        R"({"rate_limits":{},"context_window":{"current_usage":{"input_tokens":9223372036854775807,"cache_read_input_tokens":5}}})");
    ASSERT_TRUE(saturated);
    EXPECT_EQ(saturated->inputTokens, std::numeric_limits<std::int64_t>::max());

    // Refused in turn: empty text, a top level that is no object, a missing "rate_limits", one of
    // the wrong type, cut-off JSON, and a byte that cannot start a UTF-8 character. Refusal is an
    // empty result, not an exception.
    for (const char* bad : {"", "[]", "{}", R"({"rate_limits":[]})", R"({"rate_limits":{})", "\xff"})
        EXPECT_FALSE(status_line_capture::parseReport(bad)) << bad;
}

TEST(StatusLineCaptureTest, NewestParsableCaptureWinsAndOldOnesAreDeleted) {
    test::TempDir dir;
    const fs::path& f = dir.path();
    // A folder that does not exist and one with no captures both give an empty result.
    EXPECT_FALSE(status_line_capture::readLatest(f / "absent", kNow));
    EXPECT_FALSE(status_line_capture::readLatest(f, kNow));

    writeCapture(f / "a.json", report(10, 20), kNow - 2h);
    // By time this would win over a.json. It has to be passed over so that one unusable capture
    // does not hide an older usable one.
    writeCapture(f / "b.json", R"({"context_window":{}})", kNow - 1h);  // newer, but no "rate_limits"
    writeCapture(f / "c.json.tmp", report(99, 99), kNow - 1min);        // the wrapper's temporary file
    writeCapture(f / "six-days.json", report(30, 30), kNow - 24h * 6);
    writeCapture(f / "old.json", report(50, 50), kNow - 24h * 8);
    // Deletion goes by age and not by extension, so this file goes along with old.json, while the
    // one-minute-old c.json.tmp stays.
    writeCapture(f / "old.txt", "x", kNow - 24h * 8);
    ASSERT_EQ(::mkfifo((f / "pipe.json").c_str(), 0600), 0);  // never opened: it would block

    const auto reading = status_line_capture::readLatest(f, kNow);
    ASSERT_TRUE(reading);
    EXPECT_EQ(reading->sessionUsedPercent, 10);
    // Both times come from the modification time of the chosen file, since parseReport itself
    // leaves lastUpdated empty.
    EXPECT_EQ(reading->lastUpdated, kNow - 2h);
    EXPECT_EQ(reading->costUpdatedAt, kNow - 2h);
    EXPECT_FALSE(fs::exists(f / "old.json"));
    EXPECT_FALSE(fs::exists(f / "old.txt"));
    EXPECT_TRUE(fs::exists(f / "six-days.json"));
    EXPECT_TRUE(fs::exists(f / "c.json.tmp"));

    fs::remove(f / "a.json");  // the six-day-old capture is still good enough
    EXPECT_EQ(status_line_capture::readLatest(f, kNow)->sessionUsedPercent, 30);
}

TEST(StatusLineCaptureTest, StoredFormRoundTripsAndNeedsEveryFigure) {
    ClaudeUsageStats s;
    s.sessionUsedPercent = 55.5;
    s.sessionResetsAt = Time(std::chrono::seconds(1'780'003'600));
    s.weekUsedPercent = 7;
    // The quarter second checks that the stored form keeps fractions and does not round to whole
    // seconds.
    s.lastUpdated = Time(std::chrono::milliseconds(1'780'000'000'250));
    s.inputTokens = 3120;
    s.totalCostUSD = 0.5;
    s.costUpdatedAt = s.lastUpdated;
    const auto json = toJson(s);
    // Times are stored as Unix seconds less 978,307,200, here 801,696,400. A time that is not set
    // has no key at all, as the next check shows for weekResetsAt.
    EXPECT_DOUBLE_EQ(json.at("sessionResetsAt").get<double>(), 1'780'003'600.0 - 978'307'200.0);
    EXPECT_FALSE(json.contains("weekResetsAt"));
    const auto back = claudeUsageStatsFromJson(json);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->sessionResetsAt, s.sessionResetsAt);
    // A double of about 8e8 has steps of roughly 1e-7 s, so a time that went through it is
    // compared with a tolerance. The whole-second reset time above can be compared exactly.
    EXPECT_NEAR(std::chrono::duration<double>(*back->lastUpdated - *s.lastUpdated).count(), 0, 1e-5);
    EXPECT_EQ(back->inputTokens, 3120);

    // linesRemoved was never set, yet toJson writes it as 0 and the reader insists on it. An
    // absent reset time is fine, an absent count rejects the whole object.
    auto missing = json;
    missing.erase("linesRemoved");
    EXPECT_FALSE(claudeUsageStatsFromJson(missing));
    auto wrongType = json;
    wrongType["lastUpdated"] = "yesterday";
    EXPECT_FALSE(claudeUsageStatsFromJson(wrongType));
    // Unknown keys are ignored, so a file with additional members still loads.
    auto extra = json;
    extra["futureField"] = true;
    EXPECT_TRUE(claudeUsageStatsFromJson(extra));
}

// Unlike parseReport, contextPercent does not ask for "rate_limits". The fraction is cut off
// toward zero, so 73.9 gives 73 and -0.5 gives 0. 1e300 does not fit a 64-bit integer, where a
// plain cast would be undefined, so it gives no value, as do a string and a missing member.
TEST(StatusLineCaptureTest, ContextPercentOfOneReport) {
    const struct {
        const char* report;
        std::optional<std::int64_t> percent;
    } cases[] = {
        {R"({"context_window":{"used_percentage":73.9}})", 73},
        {R"({"context_window":{"used_percentage":-0.5}})", 0},
        {R"({"context_window":{"used_percentage":42}})", 42},
        {R"({"context_window":{"used_percentage":1e300}})", std::nullopt},
        {R"({"context_window":{"used_percentage":"73"}})", std::nullopt},
        {R"({"context_window":{}})", std::nullopt},
        {R"({"rate_limits":{}})", std::nullopt},
        {"not json", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(status_line_capture::contextPercent(c.report), c.percent) << c.report;
}

}  // namespace
}  // namespace kh
