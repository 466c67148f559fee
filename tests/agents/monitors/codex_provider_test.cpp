// The Codex card over a real monitor on a temporary Codex folder: quota figures only under a
// subscription, the long window's label and reset, the endpoint badge under API billing, and the
// exclusively selected session's name.

#include "agents/monitors/codex_provider.h"
#include "l10n/app_l10n.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace kh {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Drives the Codex card from files to figures: each fixture test writes an auth file and, where
// needed, a config and a session log, then lets a monitor scan them and reads the provider built
// on it. The files must be in place before monitor() runs, because watching is off and the tests
// start no later scan. The window label is checked on its own, without files.
const std::string kId = "0199a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";

class CodexProviderTest : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(home_ / "sessions" / "2025"); }
    void subscription() {
        std::ofstream(home_ / "auth.json") << R"({"auth_mode":"chatgpt","tokens":{"account_id":"acct"}})";
    }
    // Writes two records: the session's metadata, then a quota report with a fixed 5 h window (300
    // minutes, 10 percent) and a long window at 55.5 percent. The reset counts from the fixture's
    // clock, so a negative offset gives a window that has already reset.
    void report(std::int64_t longMinutes, std::int64_t resetOffsetSeconds) {
        const auto now = std::chrono::system_clock::to_time_t(clock_.now());
        std::ofstream(home_ / "sessions" / "2025" / ("rollout-2025-06-15T10-00-00-" + kId + ".jsonl"))
            << R"({"timestamp":"2025-06-15T10:00:00Z","type":"session_meta","payload":{"id":")" << kId
            << R"(","cwd":"/work/proj"}})"
            << "\n"
            << R"({"timestamp":"2025-06-15T10:00:01Z","type":"event_msg","payload":{"type":"token_count","rate_limits":{"primary":{"used_percent":10,"window_minutes":300},"secondary":{"used_percent":55.5,"window_minutes":)"
            << longMinutes << R"(,"resets_at":)" << now + resetOffsetSeconds << R"(},"plan_type":"plus"}}})"
            << "\n";
    }
    std::unique_ptr<CodexSessionMonitor> monitor() {
        CodexSessionMonitor::Options options;
        options.clock = &clock_;
        options.dataDir = home_;
        options.sidecarDir = tmp_.path();
        options.usageFolder = tmp_.path();
        options.watchFiles = false;
        // Reports nothing as attached, whatever runs on the machine.
        options.attachedProbe = [] { return std::set<std::string>{}; };
        auto m = std::make_unique<CodexSessionMonitor>(options);
        m->scan(true);
        return m;
    }

    // Starts at the real time, which the file system also stamps on the files written here.
    FakeClock clock_{std::chrono::system_clock::now()};
    test::TempDir root_;
    test::TempDir tmp_;
    // Built from root_, so it has to be declared after it.
    fs::path home_ = root_.path() / "codex";
};

TEST_F(CodexProviderTest, SubscriptionShowsTheLongWindowOnly) {
    subscription();
    // 10080 minutes are 7 days, hence the weekly label; the reset lies an hour ahead.
    report(10080, 3600);
    auto m = monitor();
    CodexProvider provider(*m);
    const auto usage = provider.usage();
    EXPECT_EQ(usage.weekPercent, 55.5);
    ASSERT_TRUE(usage.weekResetsAt);
    EXPECT_EQ(usage.weekLabel, AppL10n::tr("本周用量"));
    EXPECT_EQ(usage.todayLabel, AppL10n::tr("5小时用量"));
    // The 5 h window was reported at 10 percent, yet only its label is filled in.
    EXPECT_FALSE(usage.todayPercent);
    EXPECT_FALSE(usage.awaitingFirstData);
    ASSERT_TRUE(usage.sevenDayPeaks);
    EXPECT_EQ(usage.sevenDayPeaks->size(), 7u);
    EXPECT_EQ(provider.billingMode().kind, AgentBillingMode::Kind::subscription);
    EXPECT_EQ(provider.identityBadgeHelp(), std::nullopt);
    EXPECT_EQ(provider.activeSessions().size(), 1u);
}

TEST_F(CodexProviderTest, PassedResetShowsZeroWithoutAResetTime) {
    subscription();
    // 43200 minutes are 30 days. The reset passed a minute ago, so the reported 55.5 percent no
    // longer holds and reads as 0.
    report(43200, -60);
    auto m = monitor();
    const auto usage = CodexProvider(*m).usage();
    EXPECT_EQ(usage.weekPercent, 0);
    EXPECT_FALSE(usage.weekResetsAt);
    EXPECT_EQ(usage.weekLabel, AppL10n::tr("本月用量"));
}

TEST_F(CodexProviderTest, SubscriptionWithoutAReportAwaitsData) {
    subscription();
    auto m = monitor();
    EXPECT_TRUE(CodexProvider(*m).usage().awaitingFirstData);
}

TEST_F(CodexProviderTest, ApiKeyBillingShowsTheEndpointAndNoFigures) {
    std::ofstream(home_ / "auth.json") << R"({"auth_mode":"apikey","OPENAI_API_KEY":"sk-test"})";
    std::ofstream(home_ / "config.toml")
        << "model_provider = \"relay\"\n[model_providers.relay]\nbase_url = \"http://localhost:8080/v1\"\n";
    // With a report present, the missing figures below come from the billing mode and not from a
    // lack of data.
    report(10080, 3600);
    auto m = monitor();
    CodexProvider provider(*m);
    const auto usage = provider.usage();
    EXPECT_FALSE(usage.weekPercent);
    EXPECT_FALSE(usage.awaitingFirstData);
    EXPECT_EQ(provider.billingMode().kind, AgentBillingMode::Kind::api);
    ASSERT_TRUE(provider.identityBadge());
    // The badge shows host and port only; the help text keeps the whole URL.
    EXPECT_EQ(provider.identityBadge()->text, AppL10n::tr("API·本地中转") + " localhost:8080");
    EXPECT_EQ(provider.identityBadgeHelp(), "http://localhost:8080/v1");
}

TEST_F(CodexProviderTest, ExclusiveNameOfTheSelectedCodexSession) {
    subscription();
    report(10080, 3600);
    auto m = monitor();
    std::optional<std::string> selected = "codex-cli:" + kId;
    // The selection is captured by reference, so changing it below takes effect on the same
    // provider at its next usage() call.
    CodexProvider provider(*m, [&] { return selected; });
    // The name is the last part of the cwd in the log, /work/proj.
    EXPECT_EQ(provider.usage().exclusiveName, "proj");
    selected = "claude-session";
    EXPECT_EQ(provider.usage().exclusiveName, std::nullopt);
}

TEST(CodexWindowLabel, LongWindowLengths) {
    const std::string week = AppL10n::tr("本周用量");
    const std::string month = AppL10n::tr("本月用量");
    EXPECT_EQ(CodexProvider::windowLabel(10080, week), week);
    // One minute over 7 days is already a month.
    EXPECT_EQ(CodexProvider::windowLabel(10081, week), month);
    EXPECT_EQ(CodexProvider::windowLabel(43200, week), month);
    EXPECT_EQ(CodexProvider::windowLabel(44640, week), month);
    // About 34.7 days is too long for a month, so the label passed in comes back, as it does for
    // an unknown length.
    EXPECT_EQ(CodexProvider::windowLabel(50000, week), week);
    EXPECT_EQ(CodexProvider::windowLabel(std::nullopt, week), week);
}

}  // namespace
}  // namespace kh
