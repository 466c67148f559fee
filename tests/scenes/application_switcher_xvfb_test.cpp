// The application switchers on a private X server with openbox and real xterms of distinct
// window classes: the workspace read from the window manager's hints, the device switcher's
// frames in recent-use order, a dial turn and press bringing the chosen terminal to the front,
// and the window manager's own switcher driven by a held Alt and Tab presses through XTest.

#include <gtest/gtest.h>

#include <QProcess>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>

#include "platform/app_activator.h"
#include "platform/clipboard.h"
#include "platform/input_session.h"
#include "platform/synthetic_input.h"
#include "platform/window_focus.h"
#include "platform/workspace.h"
#include "routing/keyboard_simulator.h"
#include "scene_controller_fixture.h"
#include "scenes/actions/scene_action_adapters.h"
#include "support/wait_until.h"
#include "support/xvfb_test_main.h"

namespace kh {
test::XvfbDisplay* gDisplay = nullptr;

namespace {

using namespace std::chrono_literals;
using C = DeviceActionControl;
using G = DeviceActionGesture;
using test::RecordingLink;
using test::Sent;

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s) {
    return test::waitUntil(done, limit);
}

std::string activeWindowOfXdotool() {
    QProcess p;
    p.start("xdotool", {"getactivewindow"});
    p.waitForFinished(5000);
    return p.readAllStandardOutput().trimmed().toStdString();
}

class SwitchersOnX : public ::testing::Test {
protected:
    void SetUp() override {
        if (!gDisplay) GTEST_SKIP() << "Xvfb or openbox is not installed";
        if (QProcess::execute("sh", {"-c", "command -v xterm && command -v xdotool"}) != 0)
            GTEST_SKIP() << "xterm or xdotool is not installed";
        ASSERT_TRUE(gDisplay->ok()) << gDisplay->error();
        Clock::setInstance(&clock);
        focus = makeWindowFocus();
        ASSERT_TRUE(focus->available());
    }
    void TearDown() override {
        controller.reset();
        keyboard.reset();
        for (auto& t : terms) {
            t->kill();
            t->waitForFinished(5000);
        }
        Clock::setInstance(nullptr);
    }
    // An xterm of its own window class; returns its X window id.
    std::uint64_t startTerminal(const std::string& cls) {
        auto t = std::make_unique<QProcess>();
        t->setProgram("xterm");
        t->setArguments(
            {"-class", QString::fromStdString(cls), "-T", QString::fromStdString(cls), "-e", "sleep", "600"});
        t->start();
        EXPECT_TRUE(t->waitForStarted(5000));
        const int pid = int(t->processId());
        terms.push_back(std::move(t));
        std::uint64_t id = 0;
        EXPECT_TRUE(waitFor([&] {
            for (const auto& w : focus->windows())
                if (w.window.pid == pid) id = w.window.windowId;
            return id != 0;
        })) << "no window of "
            << cls;
        // The new window takes the focus; wait for it so the order of use is the order of start.
        EXPECT_TRUE(activeIs(id));
        return id;
    }
    bool activeIs(std::uint64_t id) {
        return waitFor([&] {
            const auto a = focus->activeWindow();
            return a && a->windowId == id && activeWindowOfXdotool() == std::to_string(id);
        });
    }
    void make(std::uint8_t caps, Clock* timers = nullptr) {
        store = std::make_unique<SceneModeStore>(settings, dir.path() / "scene-modes.json");
        DeviceActionControllerDeps deps;
        deps.sceneModes = store.get();
        auto l = std::make_unique<RecordingLink>();
        link = l.get();
        link->caps = caps;
        deps.link = std::move(l);
        input = makeSessionSyntheticInput({});
        ASSERT_TRUE(input->available());
        clipboard = makeClipboard();
        keyboard = std::make_unique<KeyboardSimulator>(*input, *clipboard, settings);
        deps.keys = makeKeyboardSceneKeys([this] { return keyboard.get(); });
        deps.workspace = makeWorkspace();
        workspace = deps.workspace.get();
        deps.apps = makeAppActivator();
        deps.clock = timers ? timers : &clock;
        deps.ownAppId = "kestreliahost";
        controller = std::make_unique<DeviceActionModeController>(std::move(deps));
    }
    void send(std::uint8_t context, C control, G gesture, std::int8_t delta = 0) {
        controller->handle({context, control, gesture, delta});
    }

    test::TempDir dir;
    FakeClock clock;
    SettingsStore settings{std::filesystem::path{}};
    std::unique_ptr<WindowFocus> focus;
    std::vector<std::unique_ptr<QProcess>> terms;
    std::unique_ptr<SceneModeStore> store;
    std::unique_ptr<SyntheticInput> input;
    std::unique_ptr<Clipboard> clipboard;
    std::unique_ptr<KeyboardSimulator> keyboard;
    std::unique_ptr<DeviceActionModeController> controller;
    RecordingLink* link = nullptr;
    Workspace* workspace = nullptr;
};

TEST_F(SwitchersOnX, DeviceSwitcherListsTerminalsByUseAndActivatesTheChosenOne) {
    make(0x09);
    ASSERT_TRUE(workspace->available());
    const auto a = startTerminal("SceneTermA");
    const auto b = startTerminal("SceneTermB");
    const auto c = startTerminal("SceneTermC");
    const auto d = startTerminal("SceneTermD");
    (void)d;
    // Use B, then C; each activation reaches the controller's recent-use list.
    const auto inFront = [&](const std::string& cls) {
        return waitFor([&] {
            const auto& r = controller->recentApplicationBundleIDs();
            return !r.empty() && r[0] == cls;
        });
    };
    ASSERT_TRUE(focus->activate({b, 0, ""}));
    ASSERT_TRUE(activeIs(b));
    ASSERT_TRUE(inFront("SceneTermB"));
    ASSERT_TRUE(focus->activate({c, 0, ""}));
    ASSERT_TRUE(activeIs(c));
    ASSERT_TRUE(inFront("SceneTermC"));
    EXPECT_EQ(controller->recentApplicationBundleIDs()[1], "SceneTermB");
    const auto front = workspace->frontmostApp();
    ASSERT_TRUE(front);
    EXPECT_EQ(front->appId, "SceneTermC");

    send(0, C::buttonC, G::holdStart);
    ASSERT_EQ(link->sent.size(), 1u);
    const auto frames = ApplicationSwitcherFrameEncoder::encode(link->sent[0].switcherPresentation);
    ASSERT_EQ(frames.size(), 6u);  // header, four terminals, end
    EXPECT_EQ(frames[0][2], 0x00);
    EXPECT_EQ(frames[0][3], 4);
    EXPECT_EQ(frames[0][4], 1);  // the front terminal heads the list: the next one is preselected
    std::vector<std::string> names;
    for (std::size_t i = 1; i <= 4; ++i) {
        EXPECT_EQ(frames[i][2], 0x01);
        EXPECT_EQ(frames[i][3], i - 1);
        names.emplace_back(frames[i].begin() + 5, frames[i].end());
    }
    // C and B by use, then the other two (by use or stacking).
    ASSERT_EQ(std::vector<std::string>(names.begin(), names.begin() + 2),
              (std::vector<std::string>{"SceneTermC", "SceneTermB"}));
    EXPECT_EQ(std::set<std::string>(names.begin() + 2, names.end()),
              (std::set<std::string>{"SceneTermA", "SceneTermD"}));
    EXPECT_EQ(frames[5], (std::vector<std::uint8_t>{0x5B, 1, 0x02}));

    // From B (index 1) toward the end to A.
    const int steps = names[2] == "SceneTermA" ? 1 : 2;
    send(255, C::dialD, G::rotate, std::int8_t(-steps));
    send(255, C::dialD, G::tap);
    EXPECT_TRUE(activeIs(a));
    EXPECT_EQ(link->sent.back().kind, Sent::switcherExit);
    EXPECT_EQ(link->sent.back().requestID, 1);

    // The 15 s time-out closes the next one with its exit frame.
    send(0, C::buttonC, G::holdStart);
    clock.advance(Millis(15000));
    EXPECT_FALSE(controller->applicationSwitcherSelection());
    EXPECT_EQ(link->sent.back().kind, Sent::switcherExit);
    EXPECT_EQ(link->sent.back().requestID, 2);
}

TEST_F(SwitchersOnX, HoldingCDrivesTheWindowManagersSwitcher) {
    // Real time here: the window manager gets the second between two Tabs that it gets from a pad.
    const auto realTime = makeSystemClock();
    make(0x01, realTime.get());  // no switcher screen on the device
    const auto a = startTerminal("SceneTermA");
    const auto b = startTerminal("SceneTermB");
    const auto c = startTerminal("SceneTermC");
    (void)a;
    ASSERT_TRUE(activeIs(c));
    // Held 3.5 s: Alt down and Tab at once, three more Tabs, Alt up at the release. openbox steps
    // through the windows in the order of focus (C, B, A): four steps land on B.
    send(0, C::buttonC, G::holdStart);
    test::spin(3500ms);
    send(0, C::buttonC, G::holdEnd);
    keyboard->waitIdle();
    EXPECT_FALSE(controller->nativeApplicationSwitcherActive());
    EXPECT_TRUE(activeIs(b)) << "active: " << (focus->activeWindow() ? focus->activeWindow()->appId : "none");
    EXPECT_TRUE(link->sent.empty());
    controller.reset();  // its timers are on the real clock
}

TEST_F(SwitchersOnX, ASceneButtonStartsAnApplicationFromItsDesktopEntryThenBringsItForward) {
    // The entry, in the private $XDG_DATA_HOME, starts an xterm of a window class of its own.
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    ASSERT_TRUE(dataHome);
    const std::filesystem::path entry =
        std::filesystem::path(dataHome) / "applications/org.example.SceneLaunched.desktop";
    std::filesystem::create_directories(entry.parent_path());
    std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=Scene Launched\n"
                            "Exec=xterm -class SceneLaunched -T SceneLaunched -e sleep 600\n"
                            "StartupWMClass=SceneLaunched\n";
    const auto a = startTerminal("SceneTermA");
    make(0x01);
    auto mode = store->addMode();
    ASSERT_TRUE(mode);
    mode->actions["buttonCTap"] = SceneModeAction{SceneModeAction::Kind::activateApp,       {}, {}, {},
                                                  std::string("org.example.SceneLaunched"), {}};
    mode->appBindings = {{"SceneTermA", "A"}};
    store->update(*mode);
    send(0, C::dialD, G::holdStart);
    ASSERT_EQ(controller->activeSceneToken(), std::optional<std::uint8_t>(16));

    const auto launched = [&] {
        std::vector<FocusedWindow> out;
        for (const auto& w : focus->windows())
            if (w.window.appId == "SceneLaunched") out.push_back(w.window);
        return out;
    };
    send(16, C::buttonC, G::tap);  // not running: started from the entry
    ASSERT_TRUE(waitFor([&] { return !launched().empty(); }));
    const FocusedWindow started = launched().front();
    EXPECT_TRUE(activeIs(started.windowId));

    ASSERT_TRUE(focus->activate({a, 0, ""}));
    ASSERT_TRUE(activeIs(a));
    send(16, C::buttonC, G::tap);  // running: brought forward, not started again
    EXPECT_TRUE(activeIs(started.windowId));
    test::spin(500ms);
    EXPECT_EQ(launched().size(), 1u);
    if (started.pid > 0) ::kill(started.pid, SIGTERM);
}

}  // namespace
}  // namespace kh

int main(int argc, char** argv) {
    return kh::test::runTestsOnPrivateDisplay(argc, argv, kh::gDisplay);
}
