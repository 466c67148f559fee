// The notice that Codex's hooks do not run (they wait for the user's trust in the TUI), on
// virtual time.

#include "agents/approval/codex_hook_watch.h"

#include <gtest/gtest.h>

namespace kh {
namespace {

using namespace std::chrono_literals;

// Sets only the id, the phase and the time of last activity; the other fields keep their defaults,
// so a test varies just the id and `at`.
HookSession working(const std::string& id, WallTime at) {
    HookSession s;
    s.id = id;
    s.phase = SessionPhase::processing();
    s.lastActivity = at;
    return s;
}

TEST(CodexHookWatch, OneNoticeWhenATerminalSessionWorksAndNoHookOfItArrives) {
    struct Case {
        const char* what;
        std::string id;
        bool approvalsOn;
        bool hookArrives;
        bool before;  // the session's activity predates the application's start
        bool warned;
    };
    // The first row is the one that warns; each later row changes a single input of it, so a
    // failing row points at the condition that broke.
    const std::vector<Case> cases{
        {"no hook within the grace period", "codex-cli:a", true, false, false, true},
        {"its prompt ran the hook", "codex-cli:a", true, true, false, false},
        {"approvals off", "codex-cli:a", false, false, false, false},
        {"an editor's session", "codex-vscode:a", true, false, false, false},
        {"activity from before the start", "codex-cli:a", true, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeClock clock;
        std::vector<UserNotification> posted;
        CodexHookWatch watch(clock, [&](const UserNotification& n) { posted.push_back(n); });
        // Virtual time has not moved since the watch was made, so `at` is either exactly its start
        // or one hour earlier; activity at the very instant of the start still has to warn.
        const WallTime at = c.before ? clock.now() - 1h : clock.now();
        clock.advance(1s);
        watch.sessionsChanged({working(c.id, at)}, c.approvalsOn);
        clock.advance(CodexHookWatch::kGrace / 2);
        // The hook comes at half the grace period; the next step brings the total to one and a
        // half, past the deadline counted from sessionsChanged.
        if (c.hookArrives) watch.hookSeen(c.id);
        clock.advance(CodexHookWatch::kGrace);
        EXPECT_EQ(watch.warned(), c.warned);
        // Has to be an ASSERT: front() below is undefined on an empty vector.
        ASSERT_EQ(posted.size(), c.warned ? 1u : 0u);
        if (c.warned) EXPECT_NE(posted.front().body.find("Hooks need review"), std::string::npos);
    }
}

TEST(CodexHookWatch, OnlyOncePerRun) {
    FakeClock clock;
    int posted = 0;
    CodexHookWatch watch(clock, [&](const UserNotification&) { ++posted; });
    clock.advance(1s);
    watch.sessionsChanged({working("codex-cli:a", clock.now()), working("codex-cli:b", clock.now())}, true);
    clock.advance(CodexHookWatch::kGrace * 2);
    // A new session, reported two grace periods after the first two, to the same watch.
    watch.sessionsChanged({working("codex-cli:c", clock.now())}, true);
    clock.advance(CodexHookWatch::kGrace * 2);
    // Checked once at the end, so it covers both two sessions in one update and a later one.
    EXPECT_EQ(posted, 1);
}

}  // namespace
}  // namespace kh
