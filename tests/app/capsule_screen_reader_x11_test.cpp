// The recording capsule of the application binary as a screen-reader user meets it, on a private
// desktop (Xvfb, openbox, a private session bus whose accessibility bus is on), keys and clicks
// given with xdotool, what a screen reader receives read through AT-SPI (atspi_events.py):
//
// - A recording by Left Alt+1 is told as it goes: the capsule's notification announces "录音中"
//   when it starts and what replaces it (recognising, the result or the error) when it stops.
// - A failure with a retry is announced, takes the keyboard focus (a named object: the error),
//   has its buttons on Tab, and leaves by Escape, or by a click on its close button; then the
//   capsule is gone from the screen and from AT-SPI, its frame too (no hidden window of it stays on
//   the tree between recordings).
// - Orca, with a GTK window in front, says nothing of that window at a recording's start or stop:
//   the hotkey's grab moves the focus nowhere, so GTK does not deactivate and activate its window
//   at each press (which Orca took for a window change and read the window and its field again).

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTest>

#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "support/desktop_app.h"
#include "support/orca_session.h"
#include "support/pulse_server.h"
#include "support/scoped_environment.h"
#include "support/temp_home.h"

namespace kh {
namespace test {
bool hotkeyGrabbed(const std::string& display);  // x11_hotkey_grab.cpp
}  // namespace test

namespace {

using test::ShownEvent;
using test::ShownObject;

const QString kError = QStringLiteral("识别失败:网络超时");

bool isNotification(const ShownEvent& e, const QString& name) {
    return e.type == QLatin1String("object:state-changed:showing") && e.detail == QLatin1String("1") &&
           e.role == QLatin1String("notification") && e.name == name;
}

class CapsuleScreenReaderX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        if (!desktop.missing().empty()) GTEST_SKIP() << desktop.missing();
        ASSERT_TRUE(desktop.ok()) << desktop.error();
        homePath = QString::fromStdString(home.path().string());
        ASSERT_TRUE(test::writeSettings(homePath, R"({"hasCompletedFirstRunSetup": true,
                                                      "appLanguageOverride": "zh-Hans",
                                                      "overlayMode": "capsule"})"));
    }
    // Starts the application with a failed recognition's capsule on screen (its launch switch:
    // the error with a retry) and waits until a screen reader has been told of it.
    void startWithError(test::AtspiEvents& events) {
        app = std::make_unique<test::DesktopApp>(
            desktop, homePath,
            QStringList{QStringLiteral("--ui-test-editor=x"), QStringLiteral("--ui-test-editor-error")});
        const auto told =
            events.waitFor([](const ShownEvent& e) { return isNotification(e, kError); }, 0, 120000);
        ASSERT_TRUE(told) << events.describe().toStdString() << "\n" << app->describe().toStdString();
    }
    std::optional<ShownObject> capsuleError() const {
        for (const ShownObject& o : app->shown())
            if (o.role == QLatin1String("notification") && o.name == kError) return o;
        return std::nullopt;
    }
    // The capsule has left the screen: nothing of it is on AT-SPI any more.
    bool errorGone() const {
        return QTest::qWaitFor([&] { return !capsuleError(); }, 10000);
    }

    test::ScopedEnvironment env;
    test::DesktopSession desktop;
    test::TempHome home;
    QString homePath;
    std::unique_ptr<test::DesktopApp> app;
};

TEST_F(CapsuleScreenReaderX11Test, AnErrorHasTheFocusItsButtonsOnTabAndEscapeClosesIt) {
    test::AtspiEvents events(desktop);
    ASSERT_TRUE(events.ready());
    startWithError(events);
    // The error has the keyboard focus: a named object.
    const auto focusedError = app->waitFor(
        [](const ShownObject& o) { return o.role == QLatin1String("notification") && o.has("focused"); },
        10000);
    ASSERT_TRUE(focusedError) << app->describe().toStdString();
    EXPECT_EQ(focusedError->name, kError);
    EXPECT_TRUE(app->waitFor(test::named(kError), 1000));
    // Tab walks the buttons: retry, then close.
    app->key(QStringLiteral("Tab"));
    const auto retry = app->waitFor(
        [](const ShownObject& o) { return o.role == QLatin1String("push button") && o.has("focused"); },
        10000);
    ASSERT_TRUE(retry) << app->describe().toStdString();
    EXPECT_EQ(retry->name, QStringLiteral("重试识别"));
    app->key(QStringLiteral("Tab"));
    const auto close = app->waitFor(
        [](const ShownObject& o) {
            return o.role == QLatin1String("push button") && o.has("focused") &&
                   o.name != QStringLiteral("重试识别");
        },
        10000);
    ASSERT_TRUE(close) << app->describe().toStdString();
    EXPECT_EQ(close->name, QStringLiteral("关闭提示"));

    app->key(QStringLiteral("Escape"));
    EXPECT_TRUE(errorGone()) << app->describe().toStdString();
}

TEST_F(CapsuleScreenReaderX11Test, AHiddenCapsuleLeavesNoFrameOnTheTree) {
    test::AtspiEvents events(desktop);
    ASSERT_TRUE(events.ready());
    startWithError(events);
    const auto capsuleFrames = [&] {
        QStringList frames;
        for (const ShownObject& o : app->shown())
            if ((o.role == QLatin1String("frame") || o.role == QLatin1String("window")) &&
                o.name != QStringLiteral("BM 声澜助手"))
                frames << o.role + QLatin1Char(' ') + o.name + QLatin1Char(' ') + o.states;
        return frames;
    };
    EXPECT_FALSE(capsuleFrames().isEmpty()) << app->describe().toStdString();
    app->key(QStringLiteral("Escape"));
    ASSERT_TRUE(errorGone()) << app->describe().toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return capsuleFrames().isEmpty(); }, 10000))
        << capsuleFrames().join('\n').toStdString();
}

TEST_F(CapsuleScreenReaderX11Test, AClickOnTheCloseButtonClosesAnError) {
    test::AtspiEvents events(desktop);
    ASSERT_TRUE(events.ready());
    startWithError(events);
    const auto close = app->waitFor(test::named(QStringLiteral("关闭提示")), 10000);
    ASSERT_TRUE(close) << app->describe().toStdString();
    app->click(*close);
    EXPECT_TRUE(errorGone()) << app->describe().toStdString();
}

// Left Alt+1 on a machine with a microphone (a sound server's silent source) and a recogniser (the
// stand-in runtime): the start is announced, and the stop with what replaced "录音中".
TEST_F(CapsuleScreenReaderX11Test, ARecordingIsToldWhenItStartsAndWhenItStops) {
    if (!test::PulseServer::installed()) GTEST_SKIP() << "pulseaudio is not installed";
    test::PulseServer pulse;
    ASSERT_TRUE(pulse.ok()) << pulse.error();
    env.set("PULSE_SERVER", pulse.serverAddress());
    env.set("PULSE_SOURCE", std::nullopt);
    env.set("PULSE_SINK", std::nullopt);
    env.set("KH_FUNASR_RUNTIME", std::string(KH_STANDIN_RUNTIME));
    int code = -1;
    test::runTurning(QStringLiteral(KH_STANDIN_MODELS_SCRIPT),
                     {homePath + QStringLiteral("/.local/share/KestreliaHost/models")}, desktop.environment(),
                     &code);
    ASSERT_EQ(code, 0);

    test::AtspiEvents events(desktop);
    ASSERT_TRUE(events.ready());
    app = std::make_unique<test::DesktopApp>(desktop, homePath, QStringList{});
    ASSERT_TRUE(QTest::qWaitFor([&] { return test::hotkeyGrabbed(desktop.display().toStdString()); }, 120000))
        << app->output().toStdString();
    const auto press = [&] {
        desktop.xdotool({"keydown", "alt", "keydown", "1", "sleep", "0.15", "keyup", "1", "sleep", "0.4",
                         "keyup", "alt"});
    };
    press();
    const auto started =
        events.waitFor([](const ShownEvent& e) { return isNotification(e, QStringLiteral("录音中")); });
    ASSERT_TRUE(started) << events.describe().toStdString() << "\n" << app->output().toStdString();
    QTest::qWait(1500);
    const size_t before = events.events().size();
    press();
    const auto stopped = events.waitFor(
        [](const ShownEvent& e) {
            return e.type == QLatin1String("object:state-changed:showing") &&
                   e.detail == QLatin1String("1") && e.role == QLatin1String("notification") &&
                   !e.name.isEmpty() && e.name != QStringLiteral("录音中");
        },
        before);
    ASSERT_TRUE(stopped) << events.describe().toStdString();
    std::cout << "[capsule] after the stop a screen reader hears: " << stopped->name.toStdString() << "\n";
}

TEST_F(CapsuleScreenReaderX11Test, OrcaDoesNotReadTheWindowInFrontAgainAtARecordingsStartAndStop) {
    if (!test::PulseServer::installed()) GTEST_SKIP() << "pulseaudio is not installed";
    test::PulseServer pulse;
    ASSERT_TRUE(pulse.ok()) << pulse.error();
    env.set("PULSE_SERVER", pulse.serverAddress());
    env.set("PULSE_SOURCE", std::nullopt);
    env.set("PULSE_SINK", std::nullopt);
    env.set("KH_FUNASR_RUNTIME", std::string(KH_STANDIN_RUNTIME));
    int code = -1;
    test::runTurning(QStringLiteral(KH_STANDIN_MODELS_SCRIPT),
                     {homePath + QStringLiteral("/.local/share/KestreliaHost/models")}, desktop.environment(),
                     &code);
    ASSERT_EQ(code, 0);
    test::OrcaSession orca(desktop);
    if (!orca.missing().empty()) GTEST_SKIP() << orca.missing();
    ASSERT_TRUE(orca.ok()) << orca.error();

    app = std::make_unique<test::DesktopApp>(desktop, homePath, QStringList{});
    ASSERT_TRUE(QTest::qWaitFor([&] { return test::hotkeyGrabbed(desktop.display().toStdString()); }, 120000))
        << app->output().toStdString();
    ASSERT_TRUE(app->waitFor([](const ShownObject& o) { return o.role == QLatin1String("frame"); }))
        << app->output().toStdString();
    // The person's window: a GTK window in front, its text field focused and read.
    test::GtkReference reference(desktop, QStringLiteral("Notes"));
    ASSERT_TRUE(reference.ready());
    reference.activate();
    ASSERT_TRUE(orca.waitFor([](const QString& s) { return s.startsWith(QStringLiteral("Base URL text")); }))
        << orca.said().join('\n').toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return test::hotkeyGrabbed(desktop.display().toStdString()); }, 20000));
    const qsizetype from = orca.settle();
    ASSERT_GE(from, 0);
    const qsizetype logFrom = orca.log().size();
    const auto press = [&] {
        desktop.xdotool({"keydown", "alt", "keydown", "1", "sleep", "0.15", "keyup", "1", "sleep", "0.1",
                         "keyup", "alt"});
    };
    press();
    ASSERT_TRUE(orca.waitFor([](const QString& s) { return s.contains(QStringLiteral("录音中")); }, from))
        << orca.said().join('\n').toStdString() << "\n"
        << app->output().toStdString();
    QTest::qWait(1500);
    press();
    QTest::qWait(3000);
    const QStringList said = orca.saidSince(from);
    for (const QString& s : said) {
        EXPECT_FALSE(s.startsWith(QStringLiteral("Notes frame"))) << said.join(" | ").toStdString();
        EXPECT_FALSE(s.startsWith(QStringLiteral("Base URL text"))) << said.join(" | ").toStdString();
    }
    const QString events = orca.log().mid(logFrom);
    EXPECT_FALSE(events.contains(QStringLiteral("window:deactivate for [frame | Notes]")))
        << events.toStdString();
    EXPECT_TRUE(orca.alive());
}

}  // namespace
}  // namespace kh
