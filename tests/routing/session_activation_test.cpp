// Activation of a session's host application: the ancestor walk over a synthetic process tree,
// the window choice and restore rules over a scripted window list, and on a real X server with
// openbox two xterm windows, each brought to the front for its own session.

#include "routing/session_activation.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QProcess>

#include <fstream>
#include <thread>

#include "platform/fake/fake_process_table.h"
#include "platform/fake/fake_window_focus.h"
#include "platform/process_table.h"
#include "platform/window_focus.h"
#include "support/temp_home.h"
#include "support/wait_until.h"
#include "support/xvfb_display.h"

namespace kh {
namespace {

using namespace std::chrono_literals;

// Set by main before the tests run and owned there. It stays null when Xvfb or openbox is missing,
// and the X tests then skip.
test::XvfbDisplay* gDisplay = nullptr;

// The fake focus with a window list and restore requests.
class ListedFocus final : public WindowFocus {
public:
    // Listed from bottom to top: the tests expect the last matching entry to be activated as the
    // topmost window.
    std::vector<ManagedWindow> list;
    std::vector<std::uint64_t> restored, activated;
    bool available() const override { return true; }
    std::optional<FocusedWindow> activeWindow() override { return std::nullopt; }
    // Records the request and reports success, so a false from bringToFront comes from the search
    // for a host or window, not from the window manager.
    bool activate(const FocusedWindow& w) override {
        activated.push_back(w.windowId);
        return true;
    }
    int addActivationObserver(Observer) override { return 1; }
    void removeActivationObserver(int) override {}
    std::vector<ManagedWindow> windows() override { return list; }
    bool restore(std::uint64_t id) override {
        restored.push_back(id);
        return true;
    }
};

ProcessInfo proc(int pid, int ppid, const std::string& program) {
    ProcessInfo p;
    p.pid = pid;
    p.ppid = ppid;
    // Linux keeps 15 characters of a process name, so gnome-terminal-server becomes
    // gnome-terminal- here. The full program is in argv, as in a real process table.
    p.name = std::filesystem::path(program).filename().string().substr(0, 15);
    p.argv = {program};
    return p;
}

ManagedWindow window(std::uint64_t id, int pid, const std::string& cls, bool minimized = false) {
    return ManagedWindow{FocusedWindow{id, pid, cls}, "title " + std::to_string(id), minimized};
}

class Activation : public ::testing::Test {
protected:
    // The session list is copied into the callback, but the process table and focus are passed by
    // address. A test can therefore change those two after making the activator.
    SessionActivator activator(std::vector<HostedSession> listed = {}) {
        SessionActivator::Deps deps;
        deps.processes = &table;
        deps.focus = &focus;
        deps.sessions = [listed] { return listed; };
        return SessionActivator(deps);
    }
    FakeProcessTable table;
    ListedFocus focus;
};

// Both the editor and the xterm above it are known applications. The walk must go on after the
// first hit, because the integrated terminal's window belongs to whatever lies outermost.
TEST_F(Activation, TheOutermostKnownAncestorHostsTheSession) {
    // agent 50 → bash 40 → code 30 (integrated terminal) → xterm 20 → 1
    table.processes = {proc(50, 40, "claude"), proc(40, 30, "/bin/bash"),
                       proc(30, 20, "/usr/share/code/code"), proc(20, 1, "/usr/bin/xterm"),
                       proc(1, 0, "/sbin/init")};
    auto a = activator();
    const auto host = a.hostAppPath(50);
    ASSERT_TRUE(host);
    EXPECT_EQ(host->path, "/usr/bin/xterm");
    EXPECT_EQ(host->pid, 20);
    EXPECT_FALSE(a.hostAppPath(1));
    EXPECT_FALSE(a.hostAppPath(20));  // its own program is never looked at
    EXPECT_EQ(a.identify("/usr/share/code/code")->desktopId, "code");
    // The same lookup takes a program path, an application id or a desktop file name, so a host
    // can be recognised in whichever form it was recorded.
    EXPECT_EQ(a.identify("com.microsoft.VSCode")->wmClass, "Code");
    EXPECT_EQ(a.identify("org.gnome.Terminal.desktop")->executable, "gnome-terminal-server");
    EXPECT_FALSE(a.identify("/usr/bin/bash"));
}

TEST_F(Activation, TheWalkStopsAfterSixtyFourSteps) {
    table.processes = {proc(1000, 999, "/usr/bin/xterm")};  // the 65th ancestor of process 1065
    // Builds the chain 1065 to 1001 of shells below the xterm 1000. From 1065 the xterm is 65
    // steps up and out of reach, from 1064 it is 64 steps and just found.
    for (int pid = 1065; pid > 1000; --pid)
        table.processes.push_back(proc(pid, pid - 1, "/bin/sh"));
    EXPECT_FALSE(activator().hostAppPath(1065));
    EXPECT_TRUE(activator().hostAppPath(1064));
}

TEST_F(Activation, TheSessionListWinsButOnlyItsFirstRecordCounts) {
    table.processes = {proc(50, 20, "claude"), proc(20, 1, "/usr/bin/xterm")};
    EXPECT_EQ(activator({{50, "kitty"}}).hostAppPath(50)->path, "kitty");
    // The first record for the pid names no application. The second is not consulted, and the
    // answer comes from the process walk instead.
    EXPECT_EQ(activator({{50, std::nullopt}, {50, "kitty"}}).hostAppPath(50)->path, "/usr/bin/xterm");
}

TEST_F(Activation, WindowsAreRestoredOnlyWhenAllAreMinimised) {
    table.processes = {proc(50, 20, "claude"), proc(20, 1, "/usr/bin/xterm")};
    // Windows 1, 3 and 4 belong to the host process 20; window 2 has the same class but another
    // pid. As window 3 is not minimised, nothing is restored, and window 4 is activated as the
    // last in the list although it is minimised itself.
    focus.list = {window(1, 20, "XTerm", true), window(2, 99, "XTerm"), window(3, 20, "XTerm", false),
                  window(4, 20, "XTerm", true)};
    HookSession s;
    s.id = "session-1";
    s.pid = 50;
    auto a = activator();
    EXPECT_TRUE(a.bringToFront(s));
    EXPECT_TRUE(focus.restored.empty());
    EXPECT_EQ(focus.activated, (std::vector<std::uint64_t>{4}));  // the top window of that process
    focus.list = {window(1, 20, "XTerm", true), window(3, 20, "XTerm", true), window(4, 20, "XTerm", true)};
    EXPECT_TRUE(a.bringToFront(s));
    EXPECT_EQ(focus.restored, (std::vector<std::uint64_t>{1, 3, 4}));
}

TEST_F(Activation, MissesEndWithFalse) {
    HookSession s;
    s.id = "session-1";
    auto a = activator();
    EXPECT_FALSE(a.bringToFront(s));  // no pid
    s.pid = 50;
    EXPECT_FALSE(a.bringToFront(s));  // no host
    table.processes = {proc(50, 20, "claude"), proc(20, 1, "/usr/bin/xterm")};
    EXPECT_FALSE(a.bringToFront(s));  // no window at all
    // The session list names a program that is not a known application, so there is no window
    // class to look for.
    EXPECT_FALSE(activator({{50, "/opt/unknown/app"}}).bringToFront(s));
    // Without a pid match the first window of the class names the instance.
    focus.list = {window(7, 0, "XTerm"), window(8, 0, "Code")};
    EXPECT_TRUE(a.bringToFront(s));
    EXPECT_EQ(focus.activated, (std::vector<std::uint64_t>{7}));
}

// ---------------------------------------------------------------------------------------------
// A real X server

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s) {
    return test::waitUntil(done, limit);
}

// Reads the first line. A missing file gives an empty string, which startTerminal takes as not
// written yet.
std::string readAll(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::string s;
    std::getline(in, s);
    return s;
}

class ActivationOnX : public ::testing::Test {
protected:
    void SetUp() override {
        // A missing tool skips the test, but a display that is installed and did not start is a
        // failure. Otherwise a broken X setup would go unnoticed.
        if (!gDisplay) GTEST_SKIP() << "Xvfb or openbox is not installed";
        if (access("/usr/bin/xterm", X_OK) != 0) GTEST_SKIP() << "xterm is not installed";
        ASSERT_TRUE(gDisplay->ok()) << gDisplay->error();
        focus = makeWindowFocus();
        ASSERT_TRUE(focus->available());
        processes = makeProcessTable();
    }
    void TearDown() override {
        // The shells sleep for 600 s, so the terminals are ended here instead of being left
        // behind. After a skip the list is empty and nothing happens.
        for (auto& t : terms) {
            t->kill();
            t->waitForFinished(5000);
        }
    }
    // An xterm whose shell writes its pid (the "agent") and then sleeps.
    std::int64_t startTerminal(const std::string& name) {
        const auto pidFile = dir.path() / (name + ".pid");
        auto t = std::make_unique<QProcess>();
        t->setProgram("/usr/bin/xterm");
        // exec replaces the shell with sleep under the same pid. The number in the file thus stays
        // a live direct child of the xterm, which windowOf relies on when it goes from the agent
        // to its parent.
        t->setArguments({"-T", QString::fromStdString(name), "-e", "/bin/sh", "-c",
                         QString::fromStdString("echo $$ > '" + pidFile.string() + "'; exec sleep 600")});
        t->start();
        EXPECT_TRUE(t->waitForStarted(5000));
        // Read before the process object is moved into terms, as t is empty afterwards.
        const auto xtermPid = static_cast<int>(t->processId());
        terms.push_back(std::move(t));
        EXPECT_TRUE(waitFor([&] { return !readAll(pidFile).empty(); }));
        // The shell may write its pid before the window is listed, so both are waited for
        // separately.
        EXPECT_TRUE(waitFor([&] {
            for (const auto& w : focus->windows())
                if (w.window.pid == xtermPid) return true;
            return false;
        })) << "no window of xterm "
            << xtermPid;
        return std::stoll(readAll(pidFile));
    }
    // Gives 0 when the process or its window is not found; the test checks for that before using
    // the ids.
    std::uint64_t windowOf(std::int64_t agentPid) {
        const auto agent = processes->process(static_cast<int>(agentPid));
        for (const auto& w : focus->windows())
            if (agent && w.window.pid == agent->ppid) return w.window.windowId;
        return 0;
    }
    bool activeIs(std::uint64_t id) {
        // The window manager carries out an activation some time after the request, so the active
        // window is polled rather than read once.
        return waitFor([&] {
            const auto a = focus->activeWindow();
            return a && a->windowId == id;
        });
    }

    test::TempDir dir;
    std::unique_ptr<WindowFocus> focus;
    std::unique_ptr<ProcessTable> processes;
    std::vector<std::unique_ptr<QProcess>> terms;
};

TEST_F(ActivationOnX, EachSessionBringsItsOwnTerminalToTheFront) {
    const auto agentA = startTerminal("session-a");
    const auto agentB = startTerminal("session-b");
    const auto windowA = windowOf(agentA), windowB = windowOf(agentB);
    ASSERT_NE(windowA, 0u);
    ASSERT_NE(windowB, 0u);
    ASSERT_NE(windowA, windowB);

    // No session list is set, so each host has to be found through the real process tree. Both
    // terminals run the same program, and the right window can be told by its pid alone.
    SessionActivator::Deps deps;
    deps.processes = processes.get();
    deps.focus = focus.get();
    SessionActivator activator(deps);
    HookSession a, b;
    a.id = "session-a";
    a.pid = agentA;
    b.id = "session-b";
    b.pid = agentB;

    ASSERT_TRUE(activator.bringToFront(a));
    EXPECT_TRUE(activeIs(windowA));
    ASSERT_TRUE(activator.bringToFront(b));
    EXPECT_TRUE(activeIs(windowB));

    // A minimised terminal comes back and to the front.
    QProcess::execute("xdotool", {"windowminimize", QString::number(windowA)});
    // Waits until the window really is minimised. Going on earlier could raise a window that was
    // still open and prove nothing about restoring.
    EXPECT_TRUE(waitFor([&] {
        for (const auto& w : focus->windows())
            if (w.window.windowId == windowA) return w.minimized;
        return false;
    }));
    ASSERT_TRUE(activator.bringToFront(a));
    EXPECT_TRUE(activeIs(windowA));
    EXPECT_TRUE(waitFor([&] {
        for (const auto& w : focus->windows())
            if (w.window.windowId == windowA) return !w.minimized;
        return false;
    }));
}

}  // namespace
}  // namespace kh

int main(int argc, char** argv) {
    bool listing = false;
    // Listing test names needs no X server, so none is started then. The arguments are scanned
    // here because InitGoogleTest removes its own flags from argv.
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]).rfind("--gtest_list_tests", 0) == 0) listing = true;
    auto home = std::make_unique<kh::test::TempHome>();
    std::unique_ptr<kh::test::XvfbDisplay> display;
    if (!listing && kh::test::XvfbDisplay::installed()) {
        display = std::make_unique<kh::test::XvfbDisplay>();
        // DISPLAY has to be set before the tests create their window focus and start the
        // terminals, which inherit it.
        if (display->ok()) setenv("DISPLAY", display->display().c_str(), 1);
        kh::gDisplay = display.get();
    }
    // Qt draws to no screen here; the X display is used by the window focus and the xterms.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int rc = 0;
    {
        // The block ends the application object before the display is stopped and the temporary
        // home removed, so nothing in Qt outlives what it may still use.
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        rc = RUN_ALL_TESTS();
    }
    display.reset();
    home.reset();
    return rc;
}
