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

TEST(CapsuleFocusX11Test, TheWindowInFrontStaysActiveWhileARecordingStartsAndStops) {
    test::ScopedEnvironment env;
    test::DesktopSession desktop;
    if (!desktop.missing().empty()) GTEST_SKIP() << desktop.missing();
    if (!test::PulseServer::installed()) GTEST_SKIP() << "pulseaudio is not installed";
    for (const char* tool : {"espeak-ng", "sox"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            GTEST_SKIP() << tool << " is not installed";
    ASSERT_TRUE(desktop.ok()) << desktop.error();
    test::TempHome home;
    const QString homePath = QString::fromStdString(home.path().string());
    ASSERT_TRUE(test::writeSettings(homePath, R"({"hasCompletedFirstRunSetup": true,
                                                  "appLanguageOverride": "zh-Hans",
                                                  "asrEngine": "local",
                                                  "overlayMode": "capsule"})"));
    test::PulseServer pulse;
    ASSERT_TRUE(pulse.ok()) << pulse.error();
    env.set("PULSE_SERVER", pulse.serverAddress());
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
    const QString raw = homePath + QStringLiteral("/raw.wav"),
                  speech = homePath + QStringLiteral("/speech.wav");
    test::runTurning(QStringLiteral("espeak-ng"), {"-v", "en", "-w", raw, "hello three fifty"},
                     desktop.environment(), &code);
    ASSERT_EQ(code, 0);
    test::runTurning(QStringLiteral("sox"), {raw, "-r", "16000", "-c", "1", "-b", "16", speech},
                     desktop.environment(), &code);
    ASSERT_EQ(code, 0);

    test::DesktopApp app(desktop, homePath, QStringList{});
    ASSERT_TRUE(QTest::qWaitFor([&] { return test::hotkeyGrabbed(desktop.display().toStdString()); }, 120000))
        << app.output().toStdString();

    // The person's window, started after the application and given the focus.
    const QString typed = homePath + QStringLiteral("/typed.txt");
    QProcess window;
    QProcessEnvironment windowEnv = desktop.environment();
    windowEnv.insert(QStringLiteral("GDK_BACKEND"), QStringLiteral("x11"));
    window.setProcessEnvironment(windowEnv);
    window.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(KH_SOURCE_DIR "/tests/platform/wayland_text_window.py"), typed,
                  QStringLiteral("kh-text-target")});
    ASSERT_TRUE(window.waitForReadyRead(30000)) << window.readAllStandardError().toStdString();
    QString target;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            target = desktop.xdotool({"search", "--name", "kh-text-target"}).section('\n', 0, 0).trimmed();
            return !target.isEmpty();
        },
        30000))
        << window.readAllStandardError().toStdString();
    // The application's window may come up after it: the person goes back to theirs.
    const auto active = [&] { return desktop.xdotool({"getactivewindow"}).trimmed(); };
    int steady = 0;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            if (active() != target) {
                steady = 0;
                desktop.xdotool({"windowactivate", "--sync", target});
            }
            QTest::qWait(200);
            return active() == target && ++steady >= 5;
        },
        30000))
        << active().toStdString() << " is active, not " << target.toStdString();

    QStringList others;
    const auto watch = [&](int ms) {
        for (int waited = 0; waited < ms; waited += 100) {
            const QString now = active();
            if (now != target) others << now;
            QTest::qWait(100);
        }
    };
    const auto press = [&] {
        desktop.xdotool({"keydown", "alt", "keydown", "1", "sleep", "0.15", "keyup", "1", "sleep", "0.4",
                         "keyup", "alt"});
    };
    press();
    watch(800);
    ASSERT_TRUE(pulse.play(speech.toStdString()));
    watch(300);
    press();
    watch(500);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !readFile(typed).isEmpty(); }, 30000))
        << app.output().toStdString();
    watch(1500);
    EXPECT_EQ(readFile(typed), QStringLiteral("hello 350"));
    EXPECT_TRUE(others.isEmpty()) << "active instead: " << others.join(' ').toStdString();
    window.terminate();
    window.waitForFinished(3000);
}

}  // namespace
}  // namespace kh
