// Going to a desktop-application session through the application as it is wired: a Codex
// desktop thread and a Claude desktop session are handed to the desktop's link handler (stand-ins
// for xdg-mime and xdg-open on PATH record what they were asked), a link no handler takes falls
// back to starting the application, and a slow xdg-mime never holds up the main thread.

#include "app/session_routing.h"
#include "base/atomic_file.h"
#include "base/settings.h"
#include "host_app_fixture.h"
#include "routing/session_navigation.h"
#include "support/test_files.h"
#include "support/wait_until.h"

#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace kh {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class AgentAppsAppTest : public test::HostAppTest {
protected:
    void SetUp() override {
        HostAppTest::SetUp();
        bin = home.file("bin");
        fs::create_directories(bin);
        const std::string dir = bin.string();
        // Names a handler for the schemes listed in "handlers"; with "slow" present it takes 4 s (within its
        // 5 s limit).
        script("xdg-mime", "[ -f '" + dir + "/slow' ] && { touch '" + dir + "/started'; sleep 4; touch '" +
                               dir +
                               "/done'; }\n"
                               "scheme=${3#x-scheme-handler/}\n"
                               "grep -qx \"$scheme\" '" +
                               dir +
                               "/handlers' 2>/dev/null || exit 0\n"
                               "echo \"$scheme-handler.desktop\"\n");
        script("xdg-open", "printf '%s\\n' \"$1\" >> '" + dir + "/opened'\n");
        script("claude-desktop", "echo started >> '" + dir + "/launched'\n");
        const char* path = std::getenv("PATH");
        savedPath = path ? path : "";
        ::setenv("PATH", (dir + ":" + savedPath).c_str(), 1);
        if (const char* display = std::getenv("DISPLAY")) savedDisplay = display;
        ::unsetenv("DISPLAY");  // no window is running: a link that finds no handler means a start
        makeApp(false);
        app->start();
        spin();
        ASSERT_TRUE(inside(*app).isWired());
    }
    void TearDown() override {
        HostAppTest::TearDown();
        ::setenv("PATH", savedPath.c_str(), 1);
        if (savedDisplay) ::setenv("DISPLAY", savedDisplay->c_str(), 1);
    }

    void script(const std::string& name, const std::string& body) {
        test::writeFile(bin / name, "#!/bin/sh\n" + body);
        fs::permissions(bin / name, fs::perms::owner_all);
    }
    void handlers(const std::string& lines) { test::writeFile(bin / "handlers", lines); }
    std::string opened() const { return readWholeFile(bin / "opened").value_or(""); }
    std::string launched() const { return readWholeFile(bin / "launched").value_or(""); }

    void open(const std::string& id) {
        HookSession s;
        s.id = id;
        s.cwd = "/tmp";
        inside(*app).sessionRouting()->navigation().open(s);
    }

    fs::path bin;
    std::string savedPath;
    std::optional<std::string> savedDisplay;
};

TEST_F(AgentAppsAppTest, DesktopSessionsGoToTheirDeepLinks) {
    handlers("codex\nclaude\n");
    const auto records = home.file(".config/Claude/claude-code-sessions/account/org");
    fs::create_directories(records);
    test::writeFile(records / "local.json", R"({"cliSessionId": "cli-9", "sessionId": "desk 9/ä"})");

    struct Case {
        const char* session;
        const char* link;
    };
    const Case cases[] = {
        {"codex-desktop:thread-7", "codex://threads/thread-7"},
        {"cli-9", "claude://claude.ai/epitaxy/desk%209/%C3%A4"},  // the desktop's own record
        {"cli-8", "claude://resume?session=cli-8"},
    };
    std::string expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.session);
        open(c.session);
        expected += std::string(c.link) + "\n";
        EXPECT_TRUE(test::waitUntil([&] { return opened() == expected; }, 10s)) << opened();
    }
    EXPECT_EQ(launched(), "");
    EXPECT_EQ(debugLogText().find("not available"), std::string::npos);
}

TEST_F(AgentAppsAppTest, WithoutAHandlerTheApplicationIsStartedOrNothingHappens) {
    handlers("");
    open("cli-8");  // a Claude Code session without a terminal channel: the desktop application
    EXPECT_TRUE(test::waitUntil([&] { return launched() == "started\n"; }, 10s));
    open("codex-desktop:thread-7");  // Codex has no Linux build: nothing to raise or start
    inside(*app).sessionRouting()->drainWorker();
    test::spin(300ms);
    EXPECT_EQ(opened(), "");
    EXPECT_EQ(launched(), "started\n");
}

// xdg-mime takes 4 s: the call returns at once and the main thread's timer keeps ticking while
// the query runs; the link is opened when it answers.
TEST_F(AgentAppsAppTest, ASlowLinkHandlerQueryNeverHoldsUpTheMainThread) {
    handlers("codex\n");
    test::writeFile(bin / "slow", "");
    int ticksWhileQuerying = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (fs::exists(bin / "started") && !fs::exists(bin / "done")) ++ticksWhileQuerying;
    });
    ticker.start(20);
    open("codex-desktop:thread-7");
    ASSERT_TRUE(test::waitUntil([&] { return opened() == "codex://threads/thread-7\n"; }, 20s)) << opened();
    EXPECT_GE(ticksWhileQuerying, 10) << "the event loop ran while xdg-mime was still answering";
}

}  // namespace
}  // namespace kh
