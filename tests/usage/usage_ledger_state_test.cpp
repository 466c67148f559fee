// The usage ledger's stored state: a ledger restored from it reads nothing again but an unfinished
// last line, asking for older days reads everything again, and a state that does not decode gives no
// ledger; the service keeps its state across restarts and rebuilds a broken one from the history.

#include "usage/usage_ledger.h"

#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/temp_home.h"
#include "support/test_files.h"
#include "usage/local_ai_usage_manager.h"
#include "usage/local_ai_usage_service.h"
#include "usage/usage_corpus.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QDateTime>

#include <fstream>

namespace kh {
namespace {

namespace fs = std::filesystem;
using test::UsageCorpus;

const std::int64_t kStateKeepFrom = QDateTime(QDate(2026, 12, 6), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();

UsageLedger::Roots stateRootsOf(const fs::path& home) {
    return {{home / ".claude/projects"}, {home / ".codex/sessions"}};
}

LocalAIUsageService::Time stateTime(const char* iso) {
    return LocalAIUsageService::Time(
        std::chrono::milliseconds(QDateTime::fromString(iso, Qt::ISODate).toMSecsSinceEpoch()));
}

TEST(UsageLedgerTest, RestartFromStoredStateReadsNothing) {
    test::TempDir dir;
    const UsageCorpus corpus{dir.path()};
    corpus.writeClaude(3, 1);
    corpus.writeCodex(3, 2);
    UsageLedger ledger;
    ledger.refresh(stateRootsOf(dir.path()), kStateKeepFrom);
    auto restored = UsageLedger::fromJson(nlohmann::json::parse(ledger.toJson().dump()));
    ASSERT_TRUE(restored);
    const auto stats = restored->refresh(stateRootsOf(dir.path()), kStateKeepFrom);
    // Only the two files whose last line is unfinished are looked at again, from that line.
    EXPECT_LE(stats.filesRead, 2u);
    EXPECT_LT(stats.bytesRead, 1000u);

    // Asking for older days than were kept reads everything again.
    const auto again = restored->refresh(stateRootsOf(dir.path()), kStateKeepFrom - 86'400'000);
    EXPECT_EQ(again.filesRead, restored->fileCount());

    for (const char* bad : {R"({})", R"({"version":2})", R"([1,2])"})
        EXPECT_FALSE(UsageLedger::fromJson(nlohmann::json::parse(bad))) << bad;
    auto broken = ledger.toJson();
    broken["claude"][0]["entries"].push_back(1);
    EXPECT_FALSE(UsageLedger::fromJson(broken));
    broken = ledger.toJson();
    broken["claude"][0]["entries"][2] = 99999;  // a model that is not in the table
    EXPECT_FALSE(UsageLedger::fromJson(broken));
}

TEST(UsageLedgerTest, ServiceKeepsItsStateAcrossRestartsAndRebuildsABrokenOne) {
    test::TempDir dir;
    const UsageCorpus corpus{dir.path()};
    corpus.writeClaude(4, 9);
    corpus.writeCodex(4, 9);
    LocalAIUsageService::Options options;
    options.roots = stateRootsOf(dir.path());
    options.timeZoneId = "UTC";
    options.stateFile = dir.path() / "state" / LocalAIUsageManager::kStateFileName;
    const auto now = stateTime("2026-12-15T12:00:00Z");
    std::optional<LocalAIUsageSnapshot> first;
    {
        LocalAIUsageService service(options);
        const auto result = test::runTask(service.fetch(30, now));
        ASSERT_TRUE(result.snapshot);
        EXPECT_FALSE(result.snapshot->days.empty());
        first = result.snapshot;
    }
    ASSERT_TRUE(fs::exists(options.stateFile));
    {
        LocalAIUsageService restarted(options);
        EXPECT_EQ(test::runTask(restarted.fetch(30, now)).snapshot, first);
    }
    test::LogCapture log;
    UsageCorpus::write(options.stateFile, "{\"version\":1,");
    {
        LocalAIUsageService rebuilt(options);  // its state is written once the answer is out
        EXPECT_EQ(test::runTask(rebuilt.fetch(30, now)).snapshot, first);
    }
    EXPECT_TRUE(log.contains("[LocalAIUsage] usage state unreadable, reading the history again"));
    EXPECT_TRUE(UsageLedger::fromJson(nlohmann::json::parse(test::readFile(options.stateFile))));
}

}  // namespace
}  // namespace kh
