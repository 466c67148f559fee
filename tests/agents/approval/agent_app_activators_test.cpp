// The agent application activators: fallback order and exact links with a recording activator,
// and the Linux adapter on a machine without those applications.

#include "agents/approval/agent_app_activators.h"
#include "platform/fake/fake_app_activator.h"

#include <gtest/gtest.h>

namespace kh {
namespace {

using namespace std::chrono_literals;
using Calls = std::vector<std::string>;

// A row lists what the fake reports as running, installed and openable, then the exact calls
// expected in order. The rows show the order of attempts: a valid thread link first, then
// activation of a running application, and a launch when neither works.
TEST(AgentAppActivators, CodexDesktopFallbackOrder) {
    struct Case {
        const char* name;
        std::optional<std::string> thread;
        std::set<std::string> running, installed, schemes;
        Calls calls;
    };
    const std::vector<Case> cases{
        {"thread link opens, host activated now and 0.35 s later",
         "th-1",
         {"com.openai.codex"},
         {},
         {"codex"},
         {"open codex://threads/th-1", "activate com.openai.codex", "activate com.openai.codex"}},
        {"empty thread id: running ChatGPT, no launch",
         "",
         {"com.openai.chat"},
         {"com.openai.codex"},
         {"codex"},
         {"activate com.openai.chat"}},
        {"no handler: launch of the first installed",
         "th-1",
         {},
         {"com.openai.chat"},
         {},
         {"open codex://threads/th-1", "launch com.openai.codex", "launch com.openai.chat"}},
        {"not a valid link: never opened",
         "a b",
         {},
         {},
         {"codex"},
         {"launch com.openai.codex", "launch com.openai.chat"}},
    };
    // A fresh clock and fake for each row keep the calls and pending timers of one row out of the
    // next.
    for (const auto& c : cases) {
        FakeClock clock;
        FakeAppActivator apps;
        apps.running = c.running;
        apps.installed = c.installed;
        apps.openableSchemes = c.schemes;
        CodexDesktopActivator::bringToFront(apps, clock, c.thread);
        // 400 ms carries the clock past the 0.35 s mark, so the delayed second activation of the
        // first row has been recorded before the comparison. Without it that row would see one
        // "activate" instead of two.
        clock.advance(400ms);
        EXPECT_EQ(apps.calls, c.calls) << c.name;
    }
}

TEST(AgentAppActivators, VSCodePrefersStableThenInsiders) {
    FakeAppActivator both;
    // With both running, a single call is expected: the first activation that succeeds ends the
    // search.
    both.running = {"com.microsoft.VSCode", "com.microsoft.VSCodeInsiders"};
    CodexVSCodeActivator::bringToFront(both);
    EXPECT_EQ(both.calls, Calls{"activate com.microsoft.VSCode"});
    FakeAppActivator insiders;
    insiders.running = {"com.microsoft.VSCodeInsiders"};
    CodexVSCodeActivator::bringToFront(insiders);
    EXPECT_EQ(insiders.calls, Calls{"activate com.microsoft.VSCodeInsiders"});
    FakeAppActivator none;
    CodexVSCodeActivator::bringToFront(none);
    // Nothing is running or installed, so both launches fail and both appear, stable first. The
    // outer parentheses keep the macro from splitting the braced list at its comma.
    EXPECT_EQ(none.calls, (Calls{"launch com.microsoft.VSCode", "launch com.microsoft.VSCodeInsiders"}));
}

TEST(AgentAppActivators, ClaudeDesktopLinks) {
    // Stands in for the lookup from a CLI session id to a desktop one. The mapped id holds a
    // space, a slash and a non-ASCII letter to pin the escaping: the space becomes %20, "ü" its
    // two UTF-8 bytes %C3%BC, and the slash stays.
    const auto mapping = [](const std::string& cli) -> std::optional<std::string> {
        if (cli == "known") return std::string("local_ab c/ü");
        return std::nullopt;
    };
    FakeAppActivator apps;
    apps.openableSchemes = {"claude"};
    ClaudeDesktopActivator::resume(apps, "known", mapping);
    // An id without a mapping goes into the resume link unchanged.
    ClaudeDesktopActivator::resume(apps, "cli-1", mapping);
    ClaudeDesktopActivator::resume(apps, "has space", mapping);  // invalid link: only activation
    EXPECT_EQ(apps.calls,
              (Calls{"open claude://claude.ai/epitaxy/local_ab%20c/%C3%BC",
                     "open claude://resume?session=cli-1", "launch com.anthropic.claudefordesktop"}));
    FakeAppActivator failing;  // no handler: fall back to the running application
    failing.running = {"com.anthropic.claudefordesktop"};
    ClaudeDesktopActivator::resume(failing, "cli-1", mapping);
    EXPECT_EQ(failing.calls,
              (Calls{"open claude://resume?session=cli-1", "activate com.anthropic.claudefordesktop"}));
}

TEST(AgentAppActivators, LinuxAdapterWithoutTheApplications) {
    // Removed before the adapter is made and asked, since available() is expected to be false
    // without a display.
    unsetenv("DISPLAY");
    auto apps = makeAppActivator();
    EXPECT_FALSE(apps->available());
    EXPECT_FALSE(apps->isRunning("com.openai.codex"));
    EXPECT_FALSE(apps->activateRunning("com.microsoft.VSCode"));
    EXPECT_FALSE(apps->launch("com.openai.codex"));  // no Linux build to launch
    EXPECT_FALSE(apps->launch("no.such.app"));
    EXPECT_FALSE(apps->openUrl("codex://threads/t1"));  // no handler registered for the scheme
    EXPECT_FALSE(apps->openUrl("not a link"));
    FakeClock clock;
    CodexDesktopActivator::bringToFront(*apps, clock, "t1");  // every fallback ends quietly
}

}  // namespace
}  // namespace kh
