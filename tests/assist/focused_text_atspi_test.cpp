// The focused-text service on the real AT-SPI adapter: a private X server (with openbox) and
// session bus, the accessibility bus launcher, and a window with a focused field in another
// process, once a GTK entry and once a Qt Widgets line edit. The keyboard paths go through the
// real keyboard simulator (XTest and the X clipboard).

#include "assist/focused_text_service.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>

#include <filesystem>

#include "assist/focused_text_keyboard.h"
#include "base/process_runner.h"
#include "base/settings.h"
#include "base/text_utf8.h"
#include "platform/clipboard.h"
#include "platform/input_session.h"
#include "platform/private_bus.h"
#include "platform/synthetic_input.h"
#include "routing/keyboard_simulator.h"
#include "support/run_task.h"
#include "support/run_tests.h"
#include "support/temp_home.h"
#include "support/wait_until.h"
#include "support/xvfb_display.h"

namespace kh {
namespace {

using namespace std::chrono_literals;
using Kind = InputAssistantFailureKind;

// Both are borrowed from main, which sets them before the tests run and clears them before it
// destroys the owners. A null gDisplay makes every test here skip.
test::XvfbDisplay* gDisplay = nullptr;
test::PrivateBus* gBus = nullptr;

const std::string kLauncher = "/usr/libexec/at-spi-bus-launcher";
const std::string kPython = "/usr/bin/python3";  // Debian's, with python3-gi

std::optional<Kind> failureOf(const std::exception_ptr& e) {
    return test::readErrorAs<InputAssistantFailure>(e,
                                                    [](const InputAssistantFailure& f) { return f.kind(); });
}

// For assertion messages: "none" means that failureOf read no kind from the error.
std::string kindName(const std::exception_ptr& e) {
    const auto kind = failureOf(e);
    return kind ? std::string(toRaw(*kind)) : std::string("none");
}

enum class Toolkit { gtk, qt };

// GoogleTest appends this to each test's name, so it must be unique per toolkit and use only
// letters, digits and underscores.
std::string toolkitName(const ::testing::TestParamInfo<Toolkit>& info) {
    return info.param == Toolkit::gtk ? "Gtk" : "Qt";
}

// Each test runs once per toolkit, with a fresh launcher, adapter, service and window process. The
// service reaches the field through accessibility or the keyboard, while windowText asks the
// window process itself, so a result is checked without relying on the adapter that produced it.
class AtspiFocusedTextTest : public ::testing::TestWithParam<Toolkit> {
protected:
    // The skips come before any process is started, so TearDown then finds null pointers and
    // processes that are not running. The launcher has to be up before the adapter is made, and
    // the adapter before the service that borrows it.
    void SetUp() override {
        if (!gDisplay) GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_TRUE(gDisplay->ok()) << gDisplay->error();
        ASSERT_TRUE(gBus && gBus->ok()) << "no private session bus";
        if (!std::filesystem::exists(kLauncher)) GTEST_SKIP() << "at-spi-bus-launcher is not installed";
        if (GetParam() == Toolkit::gtk) {
            if (!std::filesystem::exists(kPython)) GTEST_SKIP() << "python3 is missing";
            // Tries the import in the same interpreter that later runs the window, so a missing
            // binding skips the test here instead of failing it in openWindow.
            if (runProcess({kPython, "-c",
                            "import gi; gi.require_version('Gtk', '3.0'); from gi.repository import Gtk"})
                    .exitCode != 0)
                GTEST_SKIP() << "python3-gi with GTK 3 is missing";
        }
        // Without a settings daemon on the private bus the launcher keeps its switch in memory.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("GSETTINGS_BACKEND", "memory");
        launcher_.setProcessEnvironment(env);
        launcher_.start(QString::fromStdString(kLauncher), {"--launch-immediately"});
        ASSERT_TRUE(launcher_.waitForStarted());
        // waitForStarted proves only that the process runs; the accessibility bus can be looked up
        // once its name is registered on the session bus.
        ASSERT_TRUE(test::waitUntil(
            [] {
                return QDBusConnection::sessionBus().interface()->isServiceRegistered("org.a11y.Bus").value();
            },
            10s));
        ax_ = makeAccessibility();
        ASSERT_TRUE(ax_->requestTrust());
        synthetic_ = makeSessionSyntheticInput({});
        clipboard_ = makeClipboard();
        keyboard_ = std::make_unique<KeyboardSimulator>(*synthetic_, *clipboard_, settings_);
        // The service gets raw pointers to the adapter and the clock, and keyboard functions built
        // on keyboard_, so the fixture has to keep all three alive as long as service_.
        FocusedTextService::Deps d;
        d.accessibility = ax_.get();
        d.clock = clock_.get();
        d.keyboard = focusedTextKeyboard(*keyboard_);
        service_ = std::make_unique<FocusedTextService>(std::move(d));
    }
    // Also runs after a skip or a failed assertion in SetUp, hence the checks for null and for
    // processes that never started. Keyboard work is waited for first, while the window that
    // receives it still exists. Each process gets three seconds to end by itself before it is
    // killed.
    void TearDown() override {
        if (keyboard_) keyboard_->waitIdle();
        if (window_.state() != QProcess::NotRunning) {
            window_.write("quit\n");
            if (!window_.waitForFinished(3000)) window_.kill();
        }
        if (launcher_.state() != QProcess::NotRunning) {
            launcher_.terminate();
            if (!launcher_.waitForFinished(3000)) launcher_.kill();
        }
    }

    // Opens the window with its field focused and the selection [start, end) in UTF-16 units, and
    // waits until the adapter sees the field.
    void openWindow(const std::string& text, std::size_t start, std::size_t end, const char* kind = "plain") {
        window_.setProcessChannelMode(QProcess::SeparateChannels);
        if (GetParam() == Toolkit::gtk) {
            // GTK counts characters.
            const auto points = [&](std::size_t units) {
                // Converts a UTF-16 offset to a count of code points. In "a😀b wide world" offset 5
                // becomes 4: a, the emoji, b and the blank add 1 + 2 + 1 + 1 units in four steps.
                // An offset beyond the text stops at its end.
                std::size_t i = 0, counted = 0, n = 0;
                while (counted < units && i < text.size()) {
                    counted += utf8::decodeNext(text, i) >= 0x10000 ? 2 : 1;
                    ++n;
                }
                return n;
            };
            window_.start(
                QString::fromStdString(kPython),
                {QString::fromStdString(std::string(KH_SOURCE_DIR) + "/tests/platform/atspi_text_window.py"),
                 QString::fromStdString(text), QString::number(points(start)), QString::number(points(end)),
                 kind});
        } else {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            // Makes Qt expose its accessibility tree even if nothing on the bus has announced an
            // assistive client. The platform is set to xcb so that the field lives on the private
            // X server. Qt indexes text in UTF-16 units, so the offsets are passed on unconverted.
            env.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
            env.insert("QT_QPA_PLATFORM", "xcb");
            window_.setProcessEnvironment(env);
            window_.start(QStringLiteral(KH_QT_FIELD_WINDOW),
                          {QString::fromStdString(text), QString::number(start), QString::number(end), kind});
        }
        ASSERT_TRUE(window_.waitForStarted());
        ASSERT_TRUE(answer("ready", 15s)) << window_.readAllStandardError().toStdString();
        // The window's "ready" and the adapter's view of the focus travel by different routes, so
        // the first does not imply the second.
        ASSERT_TRUE(test::waitUntil([&] { return ax_->focusedElement().has_value(); }, 15s))
            << window_.readAllStandardError().toStdString();
    }
    // Waits for a line of the window that starts with `prefix`; gives the rest of it.
    std::optional<std::string> answer(const std::string& prefix, std::chrono::milliseconds limit = 10s) {
        std::optional<std::string> found;
        test::waitUntil(
            [&] {
                // Takes in the process's output and limits each attempt to 20 ms, so that
                // waitUntil can check its own limit between attempts.
                window_.waitForReadyRead(20);
                // A line that has arrived only in part stays buffered for the next attempt. Lines
                // without the prefix are consumed and lost, so answers must be awaited in the
                // order the window writes them.
                while (window_.canReadLine()) {
                    std::string line = window_.readLine().toStdString();
                    if (line.ends_with("\n")) line.pop_back();
                    if (line.starts_with(prefix)) {
                        found = line.substr(prefix.size());
                        return true;
                    }
                }
                return false;
            },
            limit);
        return found;
    }
    // Drops output that has already arrived, so that an older "text:" line is not taken for the
    // reply. After a timeout the placeholder makes the comparison fail with a readable value.
    std::string windowText() {
        window_.readAllStandardOutput();
        window_.write("text?\n");
        return answer("text:").value_or("<no answer>");
    }

    // Members are destroyed in reverse order, so this order matters: service_ goes first, then the
    // clock, the keyboard simulator and the clipboard, input and adapter they were built on.
    // settings_ takes its path from dir_ and must follow it.
    std::unique_ptr<test::TempDir> dir_ = std::make_unique<test::TempDir>();
    SettingsStore settings_{dir_->path() / "settings.json"};
    QProcess launcher_, window_;
    std::unique_ptr<Accessibility> ax_;
    std::unique_ptr<SyntheticInput> synthetic_;
    std::unique_ptr<Clipboard> clipboard_;
    std::unique_ptr<KeyboardSimulator> keyboard_;
    std::unique_ptr<Clock> clock_ = makeSystemClock();
    std::unique_ptr<FocusedTextService> service_;
};

TEST_P(AtspiFocusedTextTest, ASelectionAfterAnEmojiIsReplacedWithTheCaretAfterIt) {
    // In UTF-16 units a is 0, the emoji 1 and 2, b 3 and the blank 4, so "wide" is [5, 9).
    openWindow("a😀b wide world", 5, 9);
    auto captured = test::run(service_->capture(8000));
    ASSERT_TRUE(captured.value) << kindName(captured.error);
    auto s = *captured.value;
    EXPECT_EQ(s->role, "AXTextField");
    EXPECT_TRUE(s->selectedScope);
    EXPECT_EQ(s->targetText(), "wide");
    ASSERT_TRUE(s->anchorRect);
    const auto path = test::run(service_->replace(s, "narrow"));
    ASSERT_TRUE(path.value) << kindName(path.error);
    // The reported path shows that the selection was rewritten through accessibility and not by a
    // paste.
    EXPECT_EQ(*path.value, "ax-value");
    EXPECT_EQ(windowText(), "a😀b narrow world");
    const auto element = ax_->focusedElement();
    ASSERT_TRUE(element);
    const auto caret = ax_->selectedRange(*element);
    ASSERT_TRUE(caret);
    EXPECT_EQ(caret->location, 11u);  // UTF-16: a, the emoji's two units, b, blank, "narrow"
    EXPECT_EQ(caret->length, 0u);
}

TEST_P(AtspiFocusedTextTest, APasswordFieldIsRefused) {
    // The whole text is selected, so the refusal cannot come from a lack of text to capture.
    openWindow("secret", 0, 6, "password");
    EXPECT_EQ(failureOf(test::run(service_->capture(8000)).error), Kind::secure);
}

TEST_P(AtspiFocusedTextTest, TypingBetweenCaptureAndReplaceLeavesTheFieldAlone) {
    if (!findExecutable("xdotool")) GTEST_SKIP() << "xdotool is missing";
    openWindow("Hello wide world", 6, 10);
    auto s = test::run(service_->capture(8000)).value.value();
    // End drops the selection and moves the caret behind the text, where the "!" is added.
    ASSERT_TRUE(runProcess({"xdotool", "key", "End", "type", "!"}).ok());
    // Synthetic keys arrive asynchronously; without this wait replace could still find the
    // captured text and succeed.
    ASSERT_TRUE(test::waitUntil([&] { return windowText() == "Hello wide world!"; }, 5s));
    EXPECT_EQ(failureOf(test::run(service_->replace(s, "x")).error), Kind::textChanged);
    EXPECT_EQ(windowText(), "Hello wide world!");
}

TEST_P(AtspiFocusedTextTest, WithoutASelectionTheWholeFieldIsPastedOverBySelectAll) {
    // 16 is the length of the text, so this is a bare caret at its end and the capture falls back
    // to the whole field.
    openWindow("Hello wide world", 16, 16);
    auto captured = test::run(service_->capture(8000));
    ASSERT_TRUE(captured.value) << kindName(captured.error);
    auto s = *captured.value;
    EXPECT_FALSE(s->selectedScope);
    EXPECT_EQ(s->targetText(), "Hello wide world");
    const auto path = test::run(service_->replace(s, "Goodbye, 世界"));
    ASSERT_TRUE(path.value) << kindName(path.error);
    EXPECT_EQ(*path.value, "keyboard-paste");
    EXPECT_EQ(windowText(), "Goodbye, 世界");
}

TEST_P(AtspiFocusedTextTest, AFieldRecreatedInPlaceIsRewritten) {
    openWindow("Hello wide world", 6, 10);
    auto s = test::run(service_->capture(8000)).value.value();
    // A copy, because replace updates the element inside the same snapshot and the old identity is
    // compared with it afterwards.
    const std::string before = s->element.identity;
    window_.write("recreate\n");
    ASSERT_TRUE(answer("recreated"));
    ASSERT_TRUE(test::waitUntil(
        [&] {
            const auto now = ax_->focusedElement();
            // The old field holds the same text, so only a changed identity proves that the focus
            // is on the new one.
            return now && now->identity != before && ax_->value(*now) == "Hello wide world";
        },
        10s))
        << "the new field never had the focus";
    const auto path = test::run(service_->replace(s, "narrow"));
    ASSERT_TRUE(path.value) << kindName(path.error);
    EXPECT_NE(s->element.identity, before) << "the snapshot was bound to the new field";
    EXPECT_EQ(windowText(), "Hello narrow world");
}

TEST_P(AtspiFocusedTextTest, AMultiLineEditorIsATextAreaAndItsSelectionIsReplaced) {
    if (GetParam() == Toolkit::gtk) GTEST_SKIP() << "the GTK window has a one-line entry only";
    // "first line" takes units 0 to 9 and the line break 10, so "second" is [11, 17).
    openWindow("first line\nsecond line", 11, 17, "area");
    auto captured = test::run(service_->capture(8000));
    ASSERT_TRUE(captured.value) << kindName(captured.error);
    auto s = *captured.value;
    EXPECT_EQ(s->role, "AXTextArea");
    EXPECT_EQ(s->targetText(), "second");
    const auto path = test::run(service_->replace(s, "2nd"));
    ASSERT_TRUE(path.value) << kindName(path.error);
    // The window answers on a single line and writes the line break as a backslash and an n.
    EXPECT_EQ(windowText(), "first line\\n2nd line");
}

INSTANTIATE_TEST_SUITE_P(Toolkits, AtspiFocusedTextTest, ::testing::Values(Toolkit::gtk, Toolkit::qt),
                         toolkitName);

}  // namespace
}  // namespace kh

// The X server and the session bus exist before the application, so that Qt's own connections
// (the X clipboard, the session bus) are the private ones.
int main(int argc, char** argv) {
    // Listing runs no test bodies, so it needs neither server nor bus. The prefix match also
    // accepts the flag with a value, such as --gtest_list_tests=1.
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]).rfind("--gtest_list_tests", 0) == 0) listing = true;
    auto home = std::make_unique<kh::test::TempHome>();
    std::unique_ptr<kh::test::XvfbDisplay> server;
    std::unique_ptr<kh::test::PrivateBus> bus;
    if (!listing && kh::test::XvfbDisplay::installed()) {
        server = std::make_unique<kh::test::XvfbDisplay>();
        if (server->ok()) {
            ::setenv("DISPLAY", server->display().c_str(), 1);
            ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        }
        // Set even if the server failed to start, so that SetUp fails with its error; only a
        // missing Xvfb leads to a skip.
        kh::gDisplay = server.get();
        bus = std::make_unique<kh::test::PrivateBus>();
        kh::gBus = bus.get();
    } else {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    const int rc = kh::test::runAllTestsWithApplication(argc, argv);
    // The borrowed pointers are cleared before their owners go. The bus, the server and the
    // temporary home then end in the reverse order of their creation, after the test run has
    // returned.
    kh::gDisplay = nullptr;
    kh::gBus = nullptr;
    bus.reset();
    server.reset();
    home.reset();
    return rc;
}
