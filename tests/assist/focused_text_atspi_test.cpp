// The focused-text service on the real AT-SPI adapter: a private X server and session bus, the
// accessibility bus launcher, and a GTK window whose entry has the focus.

#include "assist/focused_text_service.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>

#include <filesystem>

#include "base/process_runner.h"
#include "platform/private_bus.h"
#include "support/run_task.h"
#include "support/wait_until.h"
#include "support/xvfb_display.h"

namespace kh {
namespace {

using namespace std::chrono_literals;
using Kind = InputAssistantFailureKind;

std::optional<Kind> failureOf(const std::exception_ptr& e) {
    return test::readErrorAs<InputAssistantFailure>(e,
                                                    [](const InputAssistantFailure& f) { return f.kind(); });
}

class AtspiFocusedTextTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::XvfbDisplay::installed()) GTEST_SKIP() << "Xvfb is not installed";
        if (!std::filesystem::exists(kLauncher)) GTEST_SKIP() << "at-spi-bus-launcher is not installed";
        if (!std::filesystem::exists(kPython)) GTEST_SKIP() << "python3 is missing";
        if (runProcess(
                {kPython, "-c", "import gi; gi.require_version('Gtk', '3.0'); from gi.repository import Gtk"})
                .exitCode != 0)
            GTEST_SKIP() << "python3-gi with GTK 3 is missing";
        x_ = std::make_unique<test::XvfbDisplay>();
        ASSERT_TRUE(x_->ok()) << x_->error();
        displayEnv_ = std::make_unique<test::ScopedDisplayEnv>(x_->display());
        bus_ = std::make_unique<test::PrivateBus>();
        ASSERT_TRUE(bus_->ok());
        // Without a settings daemon on the private bus the launcher keeps its switch in memory.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("GSETTINGS_BACKEND", "memory");
        launcher_.setProcessEnvironment(env);
        launcher_.start(QString::fromStdString(kLauncher), {"--launch-immediately"});
        ASSERT_TRUE(launcher_.waitForStarted());
        ASSERT_TRUE(test::waitUntil(
            [] {
                return QDBusConnection::sessionBus().interface()->isServiceRegistered("org.a11y.Bus").value();
            },
            10s));
        ax_ = makeAccessibility();
        ASSERT_TRUE(ax_->requestTrust());
        FocusedTextService::Deps d;
        d.accessibility = ax_.get();
        d.clock = clock_.get();
        service_ = std::make_unique<FocusedTextService>(std::move(d));
    }
    void TearDown() override {
        if (window_.state() != QProcess::NotRunning) {
            window_.write("quit\n");
            if (!window_.waitForFinished(3000)) window_.kill();
        }
        if (launcher_.state() != QProcess::NotRunning) {
            launcher_.terminate();
            if (!launcher_.waitForFinished(3000)) launcher_.kill();
        }
    }

    // Opens the window with its entry focused and waits until the adapter sees the entry.
    void openWindow(const std::string& text, int start, int end, const char* kind = "plain") {
        window_.setProcessChannelMode(QProcess::SeparateChannels);
        window_.start(
            QString::fromStdString(kPython),
            {QString::fromStdString(std::string(KH_SOURCE_DIR) + "/tests/platform/atspi_text_window.py"),
             QString::fromStdString(text), QString::number(start), QString::number(end), kind});
        ASSERT_TRUE(window_.waitForStarted());
        ASSERT_TRUE(
            test::waitUntil([&] { return window_.canReadLine() || window_.waitForReadyRead(50); }, 15s))
            << window_.readAllStandardError().toStdString();
        ASSERT_TRUE(test::waitUntil([&] { return ax_->focusedElement().has_value(); }, 15s))
            << window_.readAllStandardError().toStdString();
    }
    std::string windowText() {
        window_.readAllStandardOutput();
        window_.write("text?\n");
        std::string line;
        test::waitUntil([&] {
            window_.waitForReadyRead(50);
            while (window_.canReadLine()) {
                line = window_.readLine().toStdString();
                if (line.starts_with("text:")) return true;
            }
            return false;
        });
        if (line.ends_with("\n")) line.pop_back();
        return line.substr(5);
    }

    static inline const std::string kLauncher = "/usr/libexec/at-spi-bus-launcher";
    static inline const std::string kPython = "/usr/bin/python3";  // Debian's, with python3-gi
    std::unique_ptr<test::XvfbDisplay> x_;
    std::unique_ptr<test::ScopedDisplayEnv> displayEnv_;
    std::unique_ptr<test::PrivateBus> bus_;
    QProcess launcher_, window_;
    std::unique_ptr<Accessibility> ax_;
    std::unique_ptr<Clock> clock_ = makeSystemClock();
    std::unique_ptr<FocusedTextService> service_;
};

TEST_F(AtspiFocusedTextTest, ASelectionAfterAnEmojiIsReplacedWithTheCaretAfterIt) {
    openWindow("a😀b wide world", 4, 8);
    auto captured = test::run(service_->capture(8000));
    ASSERT_TRUE(captured.value) << static_cast<int>(failureOf(captured.error).value_or(Kind::voiceEmpty));
    auto s = *captured.value;
    EXPECT_EQ(s->role, "AXTextField");
    EXPECT_TRUE(s->selectedScope);
    EXPECT_EQ(s->targetText(), "wide");
    ASSERT_TRUE(s->anchorRect);
    const auto path = test::run(service_->replace(s, "narrow"));
    ASSERT_TRUE(path.value) << static_cast<int>(failureOf(path.error).value_or(Kind::voiceEmpty));
    EXPECT_EQ(*path.value, "ax-value");
    EXPECT_EQ(windowText(), "a😀b narrow world");
    const auto element = ax_->focusedElement();
    ASSERT_TRUE(element);
    const auto caret = ax_->selectedRange(*element);
    ASSERT_TRUE(caret);
    EXPECT_EQ(caret->location, 11u);  // UTF-16: a, the emoji's two units, b, blank, "narrow"
    EXPECT_EQ(caret->length, 0u);
}

TEST_F(AtspiFocusedTextTest, APasswordFieldIsRefused) {
    openWindow("secret", 0, 6, "password");
    EXPECT_EQ(failureOf(test::run(service_->capture(8000)).error), Kind::secure);
}

TEST_F(AtspiFocusedTextTest, TypingBetweenCaptureAndReplaceLeavesTheFieldAlone) {
    if (!findExecutable("xdotool")) GTEST_SKIP() << "xdotool is missing";
    openWindow("Hello wide world", 6, 10);
    auto s = test::run(service_->capture(8000)).value.value();
    ASSERT_TRUE(runProcess({"xdotool", "key", "End", "type", "!"}).ok());
    ASSERT_TRUE(test::waitUntil([&] { return windowText() == "Hello wide world!"; }, 5s));
    EXPECT_EQ(failureOf(test::run(service_->replace(s, "x")).error), Kind::textChanged);
    EXPECT_EQ(windowText(), "Hello wide world!");
}

}  // namespace
}  // namespace kh
