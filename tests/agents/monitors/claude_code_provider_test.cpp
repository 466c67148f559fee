// The Claude Code card over a real usage manager and hook session store: quota figures only under
// a subscription, the exclusive name, the badge and its help text; the demo cards and the rule
// that picks the status tab's cards.

#include "agents/monitors/claude_code_provider.h"

#include "agents/hooks/hook_session_store.h"
#include "agents/hooks/hook_socket_server.h"
#include "usage/claude_usage_manager.h"

#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace kh {
namespace {

using namespace std::chrono_literals;

// Builds a real usage manager and hook session store on a fake clock and a temporary folder, and
// reads both through one provider. Tests push data in with applyBillingMode, applyReading, seed
// and handleEvent, then look at the snapshot, badge and session lists that come out. Member order
// matters: store and usage take their settings from deps() and options(), which point at the
// clock, server and folder declared above them, and the provider is built last from both. The
// later tests need no fixture and cover the demo providers and the choice of cards.
struct Fixture {
    test::TempDir dir;
    FakeClock clock;
    HookSocketServer server{HookSocketServerOptions{(dir.path() / "hook.sock").string()}};
    std::optional<std::string> selected;
    ClaudeHookSessionStore store{deps()};
    ClaudeUsageManager usage{options()};
    // The lambda reads the member at each call, so a test changes the selection just by assigning
    // `selected`.
    ClaudeCodeProvider provider{usage, store, [this] { return selected; }};

    HookSessionStoreDeps deps() {
        HookSessionStoreDeps d;
        d.server = &server;
        d.clock = &clock;
        // Each pid counts as existing, so invented ones like 101 and 102 do not depend on what
        // runs on the machine.
        d.processExists = [](std::int64_t) { return true; };
        return d;
    }
    ClaudeUsageManager::Options options() {
        ClaudeUsageManager::Options o;
        o.clock = &clock;
        o.captureFolder = dir.path() / "captures";
        o.dataFolder = dir.path() / "data";
        // Detection reports unknown here, so a test gets a known billing mode only by calling
        // applyBillingMode.
        o.detectBillingMode = [] { return AgentBillingMode::unknown(); };
        return o;
    }
    void seed(const std::string& id, std::optional<std::string> name, const std::string& cwd,
              std::int64_t pid) {
        DiscoveredClaudeSession r;
        r.id = id;
        r.cwd = cwd;
        r.name = std::move(name);
        r.pid = pid;
        r.isAlive = true;
        store.seedFromDiscoveredSessions({r});
    }
};

TEST(ClaudeCodeProviderTest, QuotaFiguresOnlyUnderASubscription) {
    Fixture f;
    EXPECT_EQ(f.provider.shortName(), "CC");
    EXPECT_EQ(f.provider.iconAssetName(), "ClaudeCodeIcon");

    // A subscription with no reading yet is the waiting state: the flag is set and the figures and
    // peaks are absent, not zero.
    f.usage.applyBillingMode(AgentBillingMode::subscription("max"));
    AgentUsageSnapshot s = f.provider.usage();
    EXPECT_TRUE(s.awaitingFirstData);
    EXPECT_FALSE(s.todayPercent);
    EXPECT_FALSE(s.sevenDayPeaks);

    // No reset time is given for the session window, only for the week, which is why todayResetsAt
    // stays empty further down while weekResetsAt is filled.
    ClaudeUsageStats reading;
    reading.sessionUsedPercent = 42;
    reading.weekUsedPercent = 12;
    reading.weekResetsAt = f.clock.now() + 1h;
    reading.lastUpdated = f.clock.now() - 1min;
    f.usage.applyReading(reading);
    s = f.provider.usage();
    EXPECT_FALSE(s.awaitingFirstData);
    EXPECT_EQ(s.todayPercent, 42);
    EXPECT_FALSE(s.todayResetsAt);
    EXPECT_EQ(s.weekPercent, 12);
    EXPECT_EQ(s.weekResetsAt, f.clock.now() + 1h);
    EXPECT_EQ(s.lastUpdated, f.clock.now() - 1min);
    ASSERT_TRUE(s.sevenDayPeaks);
    EXPECT_EQ(s.sevenDayPeaks->size(), 7u);
    // The last of the seven daily peaks is today's. It follows the session figure, 42, not the
    // weekly 12.
    EXPECT_EQ(s.sevenDayPeaks->back(), 42);
    EXPECT_EQ(s.todayLabel, "5小时用量");
    EXPECT_EQ(f.provider.identityBadge(), (AgentBillingMode::Badge{"Max", true}));
    EXPECT_FALSE(f.provider.identityBadgeHelp());

    // The reading of 42 and 12 was applied before this switch and nothing replaces it, yet the
    // figures must vanish. The waiting flag stays off too, because no quota data is expected in
    // this mode.
    f.usage.applyBillingMode(AgentBillingMode::api({"API·中转 relay.example", "https://relay.example"}));
    s = f.provider.usage();
    EXPECT_FALSE(s.todayPercent);
    EXPECT_FALSE(s.weekPercent);
    EXPECT_FALSE(s.awaitingFirstData);
    EXPECT_EQ(f.provider.identityBadge(), (AgentBillingMode::Badge{"API·中转 relay.example", false}));
    EXPECT_EQ(f.provider.identityBadgeHelp(), "https://relay.example");
    // The help text is the address given with the API mode, so without one there is a badge but no
    // help.
    f.usage.applyBillingMode(AgentBillingMode::api({"API", std::nullopt}));
    EXPECT_FALSE(f.provider.identityBadgeHelp());
    f.usage.applyBillingMode(AgentBillingMode::unknown());
    EXPECT_FALSE(f.provider.identityBadge());
    EXPECT_EQ(f.provider.usage(), defaultUsageSnapshot());
}

TEST(ClaudeCodeProviderTest, ExclusiveNameOfTheSelectedSession) {
    Fixture f;
    f.seed("s-1", "proj", "/Users/a/src/app", 101);
    // No name and a trailing slash: the name must come from the last non-empty path component, so
    // "/Users/a/src/app/" gives "app".
    f.seed("s-2", std::nullopt, "/Users/a/src/app/", 102);
    TranscriptSnapshot titled;
    titled.customTitle = "Refactor";

    EXPECT_FALSE(f.provider.usage().exclusiveName);  // nothing selected
    f.selected = "s-1";
    EXPECT_EQ(f.provider.usage().exclusiveName, "proj");
    // A custom title from the transcript takes precedence over the name the session was seeded
    // with, so "proj" becomes "Refactor".
    f.store.applyTranscriptSnapshot("s-1", titled);
    EXPECT_EQ(f.provider.usage().exclusiveName, "Refactor");
    f.selected = "s-2";
    EXPECT_EQ(f.provider.usage().exclusiveName, "app");
    f.selected = "codex-desktop:0199";  // another family's session is not in the hook store
    EXPECT_FALSE(f.provider.usage().exclusiveName);

    HookEvent end;
    end.hookSchema = 2;
    end.sessionId = "s-1";
    end.cwd = "/Users/a/src/app";
    end.event = HookEventName::sessionEnd;
    end.status = HookStatus::ended;
    end.pid = 101;
    // After the end event the id is still selected, and s-1 still had a title, but an ended
    // session gives no exclusive name.
    f.store.handleEvent(end);
    f.selected = "s-1";
    EXPECT_FALSE(f.provider.usage().exclusiveName);
    // Compares totals only: the provider's two lists together must neither lose nor add a session
    // relative to the store.
    EXPECT_EQ(f.provider.activeSessions().size() + f.provider.inactiveSessions().size(),
              f.store.activeSessions().size() + f.store.partitionedTiers().second.size());
}

// Keeps the order of the sessions, so comparing ids also checks how the cards are sorted.
std::vector<std::string> ids(const std::vector<HookSession>& sessions) {
    std::vector<std::string> out;
    for (const auto& s : sessions)
        out.push_back(s.id);
    return out;
}

TEST(ClaudeCodeProviderTest, DemoCards) {
    FakeClock clock;
    // Replaces the process-wide clock with a local one. It has to be put back before the test
    // ends, or later code would read a destroyed object.
    Clock::setInstance(&clock);
    MockTierProvider tiers;
    const auto first = tiers.activeSessions();
    clock.advance(1min);
    const auto second = tiers.activeSessions();
    Clock::setInstance(nullptr);
    EXPECT_EQ(ids(first), (std::vector<std::string>{"t-appr", "t-work", "t-idle"}));
    EXPECT_EQ(ids(second), ids(first));
    // Activity times are worked out at each call relative to the current time, so a minute on the
    // clock moves each card by exactly a minute and its displayed age stays the same.
    for (std::size_t i = 0; i < first.size(); ++i)
        EXPECT_EQ(second[i].lastActivity - first[i].lastActivity, 1min);
    // The clock has moved on since `first` was taken; subtracting that minute gives the time of
    // the first call, and the card was last active 120 s before it.
    EXPECT_EQ(first[0].lastActivity, clock.now() - 1min - 120s);
    EXPECT_TRUE(first[0].phase.is(SessionPhase::Kind::waitingForInput));
    EXPECT_EQ(first[0].cwd, "/tmp/等审批-项目");
    EXPECT_EQ(ids(tiers.inactiveSessions()), (std::vector<std::string>{"t-i1", "t-i2", "t-i3", "t-i4"}));

    const auto bg = MockBgSessionProvider().activeSessions();
    ASSERT_EQ(bg.size(), 1u);
    EXPECT_EQ(bg[0].pid, 999'999);
    EXPECT_EQ(bg[0].backgroundTasks, (std::vector<BackgroundTaskInfo>{{"job-1", "后台构建", "busy"}}));

    MockCodexProvider codex;
    EXPECT_EQ(codex.iconAssetName(), "terminal");
    EXPECT_EQ(codex.billingMode(), AgentBillingMode::api({"API", std::nullopt}));
    EXPECT_EQ(codex.identityBadge(), (AgentBillingMode::Badge{"API", false}));
    EXPECT_EQ(codex.usage(), defaultUsageSnapshot());
}

TEST(ClaudeCodeProviderTest, WhichCardsTheStatusTabLists) {
    // Returns its name as the icon too, so real and demo cards can be told apart through
    // iconAssetName alone.
    struct Named : DemoProvider {
        std::string name;
        explicit Named(std::string n) : name(std::move(n)) {}
        std::string shortName() const override { return name; }
        std::string displayName() const override { return name; }
        std::string iconAssetName() const override { return name; }
        AgentBillingMode billingMode() const override { return {}; }
    };
    const auto maker = [](std::string name) {
        return [name] { return std::unique_ptr<AgentProvider>(new Named(name)); };
    };
    const struct {
        const char* what;
        bool claude, codex, mockDefault;
        std::vector<std::string> args;
        std::vector<std::string> cards;  // display names and icons tell the demo cards apart
    } cases[] = {
        {"nothing installed", false, false, false, {}, {}},
        {"both installed, demo args ignored",
         true,
         true,
         true,
         {"--ui-test-mock-codex"},
         {"real-cc", "real-codex"}},
        {"mock codex by default", true, false, true, {}, {"real-cc", "terminal"}},
        {"tiers beat bg session",
         false,
         false,
         false,
         {"--ui-test-mock-bg-session", "--ui-test-mock-tiers"},
         {"ClaudeCodeIcon"}},
        {"argument must match exactly", false, false, false, {"--ui-test-mock-tiers=1"}, {}},
    };
    for (const auto& c : cases) {
        StatusTabProviderInputs in;
        in.claudeCodeInstalled = c.claude;
        in.codexInstalled = c.codex;
        // Both factories are set in each row, even where nothing is installed, so the empty
        // results show that a factory alone does not produce a card.
        in.makeClaudeCode = maker("real-cc");
        in.makeCodex = maker("real-codex");
        in.mockCodexEnabled = c.mockDefault;
        in.launchArguments = c.args;
        std::vector<std::string> cards;
        for (const auto& p : statusTabProviders(in))
            cards.push_back(p->iconAssetName());
        EXPECT_EQ(cards, c.cards) << c.what;
    }
    StatusTabProviderInputs tiersAndBg;
    // The same two flags as in the table but in the opposite order: the tier demo wins by rule,
    // not by position.
    tiersAndBg.launchArguments = {"--ui-test-mock-tiers", "--ui-test-mock-bg-session"};
    const auto cards = statusTabProviders(tiersAndBg);
    ASSERT_EQ(cards.size(), 1u);
    // Checks the type itself, since an icon name does not prove which provider was built.
    EXPECT_NE(dynamic_cast<MockTierProvider*>(cards[0].get()), nullptr);
}

}  // namespace
}  // namespace kh
