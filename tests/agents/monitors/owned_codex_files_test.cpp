// The Codex quota snapshot and daily-peak history under the rule for owned files: one that cannot
// be read, is too large or does not decode is moved aside or left as it is, never written over
// (nor removed by an account change) by the store.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agents/monitors/codex_rate_limits.h"
#include "base/clock.h"
#include "support/owned_store_check.h"

namespace kh {
namespace {

namespace fs = std::filesystem;
using Time = CodexRateLimits::Time;

const Time kQuotaNow{std::chrono::seconds{1'750'000'000}};

CodexRateLimitStore::Options optionsFor(const fs::path& folder) {
    return {folder, folder / "codex", [](const auto&) { return true; }};
}

// Loads both files, then takes a report of 40 % (saved as the snapshot and the day's peak).
void takeReport(const fs::path& folder) {
    FakeClock clock(kQuotaNow);
    CodexRateLimitStore store(clock, optionsFor(folder));
    store.loadUsageSnapshot();
    store.loadDailyPeaks();
    CodexRateLimits report;
    report.primary = CodexRateLimits::Window{40, 300, std::nullopt};
    report.capturedAt = kQuotaNow;
    store.updateLatestRateLimits(report, kQuotaNow);
}

const std::vector<test::OwnedStore>& stores() {
    static const std::vector<test::OwnedStore> all = {
        {"Snapshot", CodexRateLimitStore::kSnapshotFile, 1u << 20, R"({"primary":{"usedPercent":1}})",
         takeReport},
        {"History", CodexRateLimitStore::kHistoryFile, 1u << 20, R"({"2026-04-01":"high"})", takeReport},
    };
    return all;
}

class CodexFiles : public ::testing::TestWithParam<test::OwnedStoreCase> {
protected:
    void TearDown() override { OwnedFileProblems::clearForTesting(); }
};

TEST_P(CodexFiles, AreNeverWrittenOverWhenTheyCannotBeUsed) {
    test::checkOwnedStore(*GetParam().store, GetParam().damage);
}

INSTANTIATE_TEST_SUITE_P(Stores, CodexFiles, ::testing::ValuesIn(test::ownedStoreCases(stores())),
                         test::ownedStoreCaseName);

// Another account drops the peaks of the last one, but a history that could not be read stays.
TEST(CodexFilesTest, AnAccountChangeKeepsAHistoryThatCouldNotBeRead) {
    test::TempDir dir;
    const fs::path folder = dir.path() / "data";
    test::writeFile(folder / "codex" / "auth.json", R"({"tokens":{"account_id":"one"}})");
    takeReport(folder);
    const fs::path history = folder / CodexRateLimitStore::kHistoryFile;
    const std::string peaks = test::readFile(history);
    ASSERT_FALSE(peaks.empty());
    test::writeFile(folder / "codex" / "auth.json", R"({"tokens":{"account_id":"two"}})");
    ASSERT_EQ(::chmod(history.c_str(), 0), 0);
    for (const fs::path& p : {dir.path(), folder, history, folder / CodexRateLimitStore::kSnapshotFile})
        test::handToReader(p);
    EXPECT_TRUE(test::asReader([&] {
        FakeClock clock(kQuotaNow + std::chrono::seconds(10));
        CodexRateLimitStore store(clock, optionsFor(folder));
        store.loadUsageSnapshot();
        store.loadDailyPeaks();
        // The account changed: tombstoned, the snapshot rewritten; the history file stays.
        return store.updateLatestRateLimits(std::nullopt, clock.now()) &&
               store.latestRateLimits()->accountId == "two";
    }));
    ASSERT_EQ(::chmod(history.c_str(), 0600), 0);
    EXPECT_EQ(test::readFile(history), peaks);
}

}  // namespace
}  // namespace kh
