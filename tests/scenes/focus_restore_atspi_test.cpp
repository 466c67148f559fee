// The device switcher's focus restore on the real AT-SPI adapter: a private X server with openbox,
// a private session bus with the accessibility bus launcher, and two GTK windows. The entry that
// had the focus when the list opened gets it back once its window is chosen and active again; a
// password entry is never recorded.

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>

#include <filesystem>

#include "base/process_runner.h"
#include "platform/private_bus.h"
#include "platform/window_focus.h"
#include "scene_controller_fixture.h"
#include "support/wait_until.h"
#include "support/xvfb_display.h"

namespace kh {
namespace {

using namespace std::chrono_literals;
using C = DeviceActionControl;
using G = DeviceActionGesture;

const std::string kLauncher = "/usr/libexec/at-spi-bus-launcher";
const std::string kPython = "/usr/bin/python3";  // Debian's, with python3-gi

// One GTK window of the script beside this file.
class GtkWindow {
public:
    // Asks the script to quit and kills it if it has not ended within 3 s. The last wait collects
    // the killed process, so that QProcess is not destroyed while its child still runs.
    ~GtkWindow() {
        if (p_.state() == QProcess::NotRunning) return;
        p_.write("quit\n");
        if (!p_.waitForFinished(3000)) p_.kill();
        p_.waitForFinished(3000);
    }
    // Returns true only once the script has printed its ready line; a started process alone does
    // not mean that the window exists.
    bool start(const std::string& cls, const std::string& focused, const std::string& kind) {
        p_.start(
            QString::fromStdString(kPython),
            {QString::fromStdString(std::string(KH_SOURCE_DIR) + "/tests/scenes/atspi_focus_window.py"),
             QString::fromStdString(cls), QString::fromStdString(focused), QString::fromStdString(kind)});
        return p_.waitForStarted() && line("ready").has_value();
    }
    int pid() const { return int(p_.processId()); }
    // The next line that starts with `prefix`, without it.
    std::optional<std::string> line(const std::string& prefix) {
        // Lines without the prefix are read and thrown away, so answers must be asked for in the
        // order in which the script prints them. Reading stops at the first match and leaves later
        // lines buffered.
        std::optional<std::string> found;
        test::waitUntil(
            [&] {
                // Waits at most 20 ms for output, so each try is short and the 15 s limit outside
                // stays in control.
                p_.waitForReadyRead(20);
                while (!found && p_.canReadLine()) {
                    std::string l = p_.readLine().trimmed().toStdString();
                    if (l.starts_with(prefix)) found = l.substr(prefix.size());
                }
                return found.has_value();
            },
            15s);
        return found;
    }
    // A missing answer becomes a visible text, so a failed comparison shows that the script was
    // silent and not that it answered with something empty.
    std::string ask(const std::string& command, const std::string& answerPrefix) {
        p_.write(QByteArray::fromStdString(command + "\n"));
        return line(answerPrefix).value_or("<no answer>");
    }
    std::string error() { return p_.readAllStandardError().toStdString(); }

private:
    QProcess p_;
};

// Keeps the base fixture's virtual clock, log and recording link, but puts the real workspace,
// window focus and accessibility adapters on a private display and bus.
class FocusRestoreOnAtspi : public test::SceneControllerTest {
protected:
    void SetUp() override {
        // A skip leaves SetUp at once and the test body does not run, but TearDown still does. It
        // therefore has to cope with members that were never created.
        if (!test::XvfbDisplay::installed()) GTEST_SKIP() << "Xvfb or openbox is not installed";
        if (!std::filesystem::exists(kLauncher)) GTEST_SKIP() << "at-spi-bus-launcher is not installed";
        // A trial import is the only sure way to know that both the bindings and GTK 3 are there.
        if (runProcess(
                {kPython, "-c", "import gi; gi.require_version('Gtk', '3.0'); from gi.repository import Gtk"})
                .exitCode != 0)
            GTEST_SKIP() << "python3-gi with GTK 3 is missing";
        x_ = std::make_unique<test::XvfbDisplay>();
        ASSERT_TRUE(x_->ok()) << x_->error();
        displayEnv_ = std::make_unique<test::ScopedDisplayEnv>(x_->display());
        bus_ = std::make_unique<test::PrivateBus>();
        ASSERT_TRUE(bus_->ok());
        // Copied after the display and the bus are set up, so the launcher inherits what they put
        // into this process's environment.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Keeps GSettings in memory, so the launcher neither reads nor changes the user's stored
        // settings.
        env.insert("GSETTINGS_BACKEND", "memory");
        launcher_.setProcessEnvironment(env);
        launcher_.start(QString::fromStdString(kLauncher), {"--launch-immediately"});
        ASSERT_TRUE(launcher_.waitForStarted());
        // A started process has not yet claimed its bus name, and the adapter made below needs the
        // accessibility bus to be reachable.
        ASSERT_TRUE(test::waitUntil(
            [] {
                return QDBusConnection::sessionBus().interface()->isServiceRegistered("org.a11y.Bus").value();
            },
            10s));
        ax_ = makeAccessibility();
        ASSERT_TRUE(ax_->requestTrust());
        focus_ = makeWindowFocus();
        ASSERT_TRUE(focus_->available());
    }
    void TearDown() override {
        // The controller goes first because it holds a plain pointer to ax_. The windows follow
        // while their display and bus are still up, so they can quit in the normal way.
        controller.reset();
        windows_.clear();
        if (launcher_.state() != QProcess::NotRunning) {
            launcher_.terminate();
            if (!launcher_.waitForFinished(3000)) launcher_.kill();
        }
    }

    // Returns once the new window is active, so the window opened last is the one in front. The
    // reference stays valid when more windows are opened, because the vector holds pointers.
    GtkWindow& open(const std::string& cls, const std::string& focused, const std::string& kind) {
        windows_.push_back(std::make_unique<GtkWindow>());
        GtkWindow& w = *windows_.back();
        EXPECT_TRUE(w.start(cls, focused, kind)) << w.error();
        EXPECT_TRUE(activeIs(w.pid()));
        return w;
    }
    bool activeIs(int pid) {
        return test::waitUntil(
            [&] {
                const auto a = focus_->activeWindow();
                return a && a->pid == pid;
            },
            15s);
    }
    // Builds the controller by hand in place of make(), since the workspace and accessibility must
    // be the real ones here.
    void makeOnX() {
        store = std::make_unique<SceneModeStore>(settings, dir.path() / "scene-modes.json");
        DeviceActionControllerDeps deps;
        deps.sceneModes = store.get();
        auto l = std::make_unique<test::RecordingLink>();
        // The plain pointer is taken before ownership moves to the controller, as with workspace_
        // below; neither may be used once the controller is gone.
        link = l.get();
        link->caps = 0x09;  // the device has its own switcher screen
        deps.link = std::move(l);
        deps.workspace = makeWorkspace();
        workspace_ = deps.workspace.get();
        deps.accessibility = ax_.get();
        deps.clock = &clock;
        deps.ownAppId = "kestreliahost";
        controller = std::make_unique<DeviceActionModeController>(std::move(deps));
    }
    // Needs an open list, because the selection is dereferenced unchecked; -1 means that the
    // process is not in it.
    int indexOf(int pid) const {
        const auto& apps = controller->applicationSwitcherSelection()->applications;
        for (std::size_t i = 0; i < apps.size(); ++i)
            if (apps[i].processIdentifier == pid) return int(i);
        return -1;
    }

    // Opens the list while `editor` is in front, lets the focus move to its first entry and
    // another window come forward, then chooses the editor again; the restore is due 120 ms
    // after its window is active.
    void switchAwayAndBack(GtkWindow& editor, GtkWindow& other) {
        makeOnX();
        send(0, C::buttonC, G::holdStart);
        ASSERT_TRUE(controller->applicationSwitcherSelection());
        const int at = indexOf(editor.pid());
        ASSERT_GE(at, 0);
        // Moves the focus away from the recorded entry, so finding it back on "second" later can
        // only come from the restore.
        EXPECT_EQ(editor.ask("focus first", "focused:"), "first");
        ASSERT_TRUE(workspace_->activate(other.pid()));
        ASSERT_TRUE(activeIs(other.pid()));
        // A positive turn goes toward the start, so the difference leads straight to the editor:
        // from 1 to 0 is a turn of 1, from 1 to 2 a turn of -1.
        send(255, C::dialD, G::rotate,
             std::int8_t(controller->applicationSwitcherSelection()->selectedIndex - at));
        ASSERT_EQ(controller->applicationSwitcherSelection()->selectedIndex, at);
        send(255, C::dialD, G::tap);
        // Waits in real time for the window manager; the virtual clock stands still meanwhile, so
        // the restore cannot fall due too early.
        ASSERT_TRUE(activeIs(editor.pid()));
        clock.advance(Millis(120));
        clock.advance(Millis(80));  // when the window manager had not made it active yet
    }

    // Members are destroyed in reverse order, so the display and the bus outlive the adapters and
    // processes that use them.
    std::unique_ptr<test::XvfbDisplay> x_;
    std::unique_ptr<test::ScopedDisplayEnv> displayEnv_;
    std::unique_ptr<test::PrivateBus> bus_;
    QProcess launcher_;
    std::unique_ptr<Accessibility> ax_;
    std::unique_ptr<WindowFocus> focus_;
    Workspace* workspace_ = nullptr;
    std::vector<std::unique_ptr<GtkWindow>> windows_;
};

TEST_F(FocusRestoreOnAtspi, TheEntryFocusedWhenTheListOpenedGetsTheFocusBack) {
    // Opened first so that the editor, opened second, is in front when the list opens.
    GtkWindow& other = open("SceneOther", "first", "plain");
    GtkWindow& editor = open("SceneEditor", "second", "plain");
    // The window can be active before AT-SPI reports its focused entry. Opening the list earlier
    // would record nothing to restore.
    ASSERT_TRUE(test::waitUntil(
        [&] {
            const auto e = ax_->focusedElement();
            return e && e->pid == editor.pid();
        },
        15s));
    switchAwayAndBack(editor, other);
    EXPECT_EQ(editor.ask("focus?", "focus:"), "second");
    EXPECT_TRUE(log.contains("[DeviceAction] restored application focus bundle=SceneEditor status=0"));
}

TEST_F(FocusRestoreOnAtspi, APasswordEntryIsNeitherRecordedNorFocused) {
    GtkWindow& other = open("SceneOther", "first", "plain");
    GtkWindow& editor = open("SceneEditor", "second", "password");
    ASSERT_TRUE(test::waitUntil(
        [&] {
            const auto e = ax_->focusedElement();
            // Also waits for the secure subrole, so the list opens with the password entry known
            // to be the focused one.
            return e && e->pid == editor.pid() && e->subrole == "AXSecureTextField";
        },
        15s));
    switchAwayAndBack(editor, other);
    // The focus stays on the entry it was moved to while the list was open, which shows that the
    // restore did not touch the password entry.
    EXPECT_EQ(editor.ask("focus?", "focus:"), "first");
    EXPECT_TRUE(log.contains("[DeviceAction] skip stale/secure focus restore bundle=SceneEditor"));
}

}  // namespace
}  // namespace kh
