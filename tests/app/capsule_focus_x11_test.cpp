// The recording capsule leaves the person's window alone on an X11 desktop (Xvfb, openbox, the
// application binary, Left Alt+1 pressed as a person presses it): a GTK text window is the window
// manager's active window while a recording starts and stops and stays so throughout (no window
// of ours is activated), and the text of the dictation lands in that window.

#include <gtest/gtest.h>

#include <QFile>
#include <QStandardPaths>
#include <QTest>

#include <memory>
#include <string>

#include "support/desktop_app.h"
#include "support/pulse_server.h"
#include "support/scoped_environment.h"
#include "support/temp_home.h"

namespace kh {
namespace test {
bool hotkeyGrabbed(const std::string& display);  // x11_hotkey_grab.cpp
}  // namespace test

namespace {

QString readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

class CapsuleFocusX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        if (!desktop.missing().empty()) GTEST_SKIP() << desktop.missing();
        if (!test::PulseServer::installed()) GTEST_SKIP() << "pulseaudio is not installed";
        for (const char* tool : {"espeak-ng", "sox", "xclip"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                GTEST_SKIP() << tool << " is not installed";
        ASSERT_TRUE(desktop.ok()) << desktop.error();
        homePath = QString::fromStdString(home.path().string());
        ASSERT_TRUE(test::writeSettings(homePath, R"({"hasCompletedFirstRunSetup": true,
                                                      "appLanguageOverride": "zh-Hans",
                                                      "asrEngine": "local",
                                                      "overlayMode": "capsule"})"));
        pulse = std::make_unique<test::PulseServer>();
        ASSERT_TRUE(pulse->ok()) << pulse->error();
        env.set("PULSE_SERVER", pulse->serverAddress());
        env.set("PULSE_SOURCE", std::nullopt);
        env.set("PULSE_SINK", std::nullopt);
        env.set("KH_FUNASR_RUNTIME", std::string(KH_STANDIN_RUNTIME));
        int code = -1;
        test::runTurning(
            QStringLiteral(KH_STANDIN_MODELS_SCRIPT),
            {homePath + QStringLiteral("/.local/share/KestreliaHost/models"), QStringLiteral("hello 350")},
            desktop.environment(), &code);
        ASSERT_EQ(code, 0);
        // The sentence played while recording (the stand-in runtime answers any audio but silence).
        const QString raw = homePath + QStringLiteral("/raw.wav");
        speech = homePath + QStringLiteral("/speech.wav");
        test::runTurning(QStringLiteral("espeak-ng"), {"-v", "en", "-w", raw, "hello three fifty"},
                         desktop.environment(), &code);
        ASSERT_EQ(code, 0);
        test::runTurning(QStringLiteral("sox"), {raw, "-r", "16000", "-c", "1", "-b", "16", speech},
                         desktop.environment(), &code);
        ASSERT_EQ(code, 0);

        app = std::make_unique<test::DesktopApp>(desktop, homePath, QStringList{});
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return test::hotkeyGrabbed(desktop.display().toStdString()); }, 120000))
            << app->output().toStdString();

        // The person's window, started after the application.
        typed = homePath + QStringLiteral("/typed.txt");
        QProcessEnvironment windowEnv = desktop.environment();
        windowEnv.insert(QStringLiteral("GDK_BACKEND"), QStringLiteral("x11"));
        window.setProcessEnvironment(windowEnv);
        window.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral(KH_SOURCE_DIR "/tests/platform/wayland_text_window.py"), typed,
                      QStringLiteral("kh-text-target")});
        ASSERT_TRUE(window.waitForReadyRead(30000)) << window.readAllStandardError().toStdString();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                target =
                    desktop.xdotool({"search", "--name", "kh-text-target"}).section('\n', 0, 0).trimmed();
                return !target.isEmpty();
            },
            30000))
            << window.readAllStandardError().toStdString();
    }
    void TearDown() override {
        window.terminate();
        window.waitForFinished(3000);
    }

    QString active() const { return desktop.xdotool({"getactivewindow"}).trimmed(); }
    // Activates `id` until it stays the active window for a second (a window of the application
    // may come up after it).
    bool keepActive(const QString& id) {
        int steady = 0;
        return QTest::qWaitFor(
            [&] {
                if (active() != id) {
                    steady = 0;
                    desktop.xdotool({"windowactivate", "--sync", id});
                }
                QTest::qWait(200);
                return active() == id && ++steady >= 5;
            },
            30000);
    }
    QString log() const {
        return readFile(homePath + QStringLiteral("/.local/state/KestreliaHost/kestrelia.log"));
    }
    // Alt+1 as a person presses it: 1 held 150 ms, Alt let go 400 ms after it.
    void press() const {
        desktop.xdotool({"keydown", "alt", "keydown", "1", "sleep", "0.15", "keyup", "1", "sleep", "0.4",
                         "keyup", "alt"});
    }

    test::ScopedEnvironment env;
    test::DesktopSession desktop;
    test::TempHome home;
    QString homePath, speech, typed, target;
    std::unique_ptr<test::PulseServer> pulse;
    std::unique_ptr<test::DesktopApp> app;
    QProcess window;
};

TEST_F(CapsuleFocusX11Test, TheWindowInFrontStaysActiveWhileARecordingStartsAndStops) {
    ASSERT_TRUE(keepActive(target)) << active().toStdString() << " is active, not " << target.toStdString();
    QStringList others;
    const auto watch = [&](int ms) {
        for (int waited = 0; waited < ms; waited += 100) {
            const QString now = active();
            if (now != target) others << now;
            QTest::qWait(100);
        }
    };
    press();
    watch(800);
    ASSERT_TRUE(pulse->play(speech.toStdString()));
    watch(300);
    press();
    watch(500);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !readFile(typed).isEmpty(); }, 30000)) << log().toStdString();
    watch(1500);
    EXPECT_EQ(readFile(typed), QStringLiteral("hello 350"));
    EXPECT_TRUE(others.isEmpty()) << "active instead: " << others.join(' ').toStdString();
}

// The dictation stops in the person's window; before its text is typed (Alt still held) one of
// the application's own windows comes to the front: nothing is typed there, and the text is on
// the clipboard.
TEST_F(CapsuleFocusX11Test, OurWindowInFrontSinceTheStopGetsNoText) {
    // The main window, brought up as a second start does, then the person's window again.
    QProcess second;
    second.setProcessEnvironment(app->process().processEnvironment());
    second.start(app->process().program(), {});
    ASSERT_TRUE(second.waitForFinished(30000));
    QString ours;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            ours = active();
            return !ours.isEmpty() && ours != target;
        },
        30000));
    ASSERT_TRUE(keepActive(target));

    press();
    QTest::qWait(800);
    ASSERT_TRUE(pulse->play(speech.toStdString()));
    QTest::qWait(300);
    // The stop, Alt still down: typing waits for it. Meanwhile our window comes to the front.
    desktop.xdotool({"keydown", "alt", "keydown", "1", "sleep", "0.15", "keyup", "1"});
    desktop.xdotool({"windowactivate", "--sync", ours});
    desktop.xdotool({"keyup", "alt"});
    const auto clipboard = [&] {
        return test::runTurning(QStringLiteral("xclip"), {"-o", "-selection", "clipboard"},
                                desktop.environment());
    };
    EXPECT_TRUE(QTest::qWaitFor([&] { return clipboard() == QStringLiteral("hello 350"); }, 30000))
        << clipboard().toStdString() << "\n"
        << log().toStdString();
    QTest::qWait(1000);  // anything typed would have arrived by now
    EXPECT_EQ(readFile(typed), QString());
}

}  // namespace
}  // namespace kh
