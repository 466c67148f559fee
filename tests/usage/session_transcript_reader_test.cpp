#include "usage/session_transcript_reader.h"
#include "base/clock.h"
#include "base/ids_time.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <fstream>

namespace kh {
namespace {

namespace fs = std::filesystem;

std::string record(const char* time, const char* model, int input, const char* requestId) {
    return std::string(R"({"type":"assistant","timestamp":")") + time + R"(","requestId":")" + requestId +
           R"(","message":{"model":")" + model + R"(","usage":{"input_tokens":)" + std::to_string(input) +
           "}}}\n";
}

void write(const fs::path& path, const std::string& bytes, std::ios::openmode mode = std::ios::trunc) {
    std::ofstream(path, std::ios::binary | std::ios::out | mode) << bytes;
}

void setMtime(const fs::path& path, long seconds) {
    const struct timeval times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimes(path.c_str(), times), 0);
}

class SessionTranscriptReaderTest : public ::testing::Test {
protected:
    test::TempDir dir;
    FakeClock clock;
    SessionTranscriptReader reader{clock};
    const PricingCatalog pricing = PricingCatalog::bundledDefaults();
    fs::path file = dir.path() / "s.jsonl";
    std::optional<std::string> path = file.string();
};

TEST_F(SessionTranscriptReaderTest, EmptyMissingAndFolders) {
    EXPECT_FALSE(reader.refresh(std::nullopt, pricing));
    EXPECT_FALSE(reader.refresh(std::string(), pricing));
    EXPECT_FALSE(reader.refresh(path, pricing));
    write(file, "");
    EXPECT_FALSE(reader.refresh(path, pricing));
    EXPECT_FALSE(reader.refresh(dir.path().string(), pricing));
}

TEST_F(SessionTranscriptReaderTest, LiveFileAppendedTouchedTruncatedAndLinked) {
    write(file, record("2025-06-01T08:00:00Z", "claude-sonnet-4-6", 1'000'000, "r1"));
    setMtime(file, 1'700'000'000);
    auto s = reader.refresh(path, pricing);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->totalCostUSD, 3.0);
    EXPECT_EQ(s->totalInputTokens, 1'000'000);
    EXPECT_FALSE(s->costIsPartial);
    EXPECT_EQ(s->firstTimestamp, parseRfc3339("2025-06-01T08:00:00Z"));
    EXPECT_EQ(s->transcriptMtime, std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000)));

    // Appended: a new size means a new snapshot, but the cost waits out its 5 s per unchanged size.
    write(file, record("2025-06-01T09:00:00Z", "claude-sonnet-4-6", 1'000'000, "r2"), std::ios::app);
    s = reader.refresh(path, pricing);
    EXPECT_EQ(s->totalCostUSD, 6.0);
    EXPECT_EQ(s->lastTimestamp, parseRfc3339("2025-06-01T09:00:00Z"));
    EXPECT_EQ(s->firstTimestamp, parseRfc3339("2025-06-01T08:00:00Z"));

    // Touched only: the snapshot is rebuilt (new mtime), the cost of the same size comes from its cache.
    setMtime(file, 1'700'000'100);
    s = reader.refresh(path, pricing);
    EXPECT_EQ(s->transcriptMtime, std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'100)));
    EXPECT_EQ(s->totalCostUSD, 6.0);

    // Truncated and rewritten shorter: the head is read again for the first timestamp.
    write(file, record("2025-07-01T00:00:00Z", "claude-opus-4-1", 1'000'000, "r9"));
    s = reader.refresh(path, pricing);
    EXPECT_EQ(s->firstTimestamp, parseRfc3339("2025-07-01T00:00:00Z"));
    EXPECT_EQ(s->totalCostUSD, 15.0);

    // Reached through a symbolic link: one cache entry, the same snapshot.
    const fs::path link = dir.path() / "link.jsonl";
    fs::create_symlink(file, link);
    EXPECT_EQ(reader.refresh(link.string(), pricing), s);
    // invalidate through the link forgets the file itself.
    reader.invalidate(link.string());
    EXPECT_EQ(reader.refresh(path, pricing), s);
}

TEST_F(SessionTranscriptReaderTest, CostCacheAndPricingChange) {
    write(file, record("2025-06-01T08:00:00Z", "claude-sonnet-4-6", 1'000'000, "r1"));
    EXPECT_EQ(reader.refresh(path, pricing)->totalCostUSD, 3.0);
    PricingCatalog dearer = pricing;
    dearer.models["claude-sonnet-4-6"].input = 4;
    // Same file: the cached snapshot stands until the catalogue change is announced.
    EXPECT_EQ(reader.refresh(path, dearer)->totalCostUSD, 3.0);
    reader.invalidateCostCache();
    EXPECT_EQ(reader.refresh(path, dearer)->totalCostUSD, 4.0);

    // Same size, new mtime, within 5 s: the old cost; after 5 s it is computed again.
    setMtime(file, 1'700'000'000);
    EXPECT_EQ(reader.refresh(path, pricing)->totalCostUSD, 4.0);
    clock.advance(std::chrono::seconds(5));
    setMtime(file, 1'700'000'001);
    EXPECT_EQ(reader.refresh(path, pricing)->totalCostUSD, 3.0);
}

TEST_F(SessionTranscriptReaderTest, GrownPastTheWindowsIsPartialAndBounded) {
    // A first line longer than the head window: no first timestamp from the head, the window's stays.
    std::string big =
        R"({"type":"user","timestamp":"2025-06-01T07:00:00Z","pad":")" + std::string(5000, 'x') + "\"}\n";
    for (int i = 0; big.size() <= SessionTranscriptReader::kCostTailBytes + 1000; ++i)
        big += record("2025-06-01T08:00:00Z", "claude-sonnet-4-6", 1000, ("r" + std::to_string(i)).c_str());
    big += record("2025-06-01T09:00:00Z", "mystery-model", 5, "last");
    write(file, big);
    const auto s = reader.refresh(path, pricing);
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->costIsPartial);
    EXPECT_EQ(s->firstTimestamp, parseRfc3339("2025-06-01T08:00:00Z"));  // earliest in the 64 KiB window
    EXPECT_EQ(s->lastTimestamp, parseRfc3339("2025-06-01T09:00:00Z"));
    EXPECT_EQ(s->model, "mystery-model");
    // Only the last 5 MiB were priced: fewer records than the file holds.
    const auto records =
        std::int64_t(big.size() / record("2025-06-01T08:00:00Z", "claude-sonnet-4-6", 1000, "r0").size());
    EXPECT_LT(*s->totalInputTokens, records * 1000);
    EXPECT_GT(*s->totalInputTokens, std::int64_t(SessionTranscriptReader::kCostTailBytes / 200) * 1000 / 2);
}

TEST_F(SessionTranscriptReaderTest, BrokenLinesAndWrongTypesAreSkipped) {
    write(file, std::string("{\"type\":\"assistant\",\"message\":{\"model\":7,\"usage\":[]}}\n") +
                    "\xFF\xFE\n" +
                    "{\"type\":\"assistant\",\"requestId\":5,\"message\":{\"model\":\"claude-opus-4-6\","
                    "\"usage\":{\"input_tokens\":-3}}}\n" +
                    "{\"truncated\":");
    const auto s = reader.refresh(path, pricing);
    ASSERT_TRUE(s);  // invalid UTF-8 in the window: the lines are dropped, not the snapshot
    EXPECT_FALSE(s->model);
    EXPECT_EQ(s->totalInputTokens, 0);
}

}  // namespace
}  // namespace kh
