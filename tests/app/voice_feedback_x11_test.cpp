// The application binary on a private desktop (Xvfb, openbox, a private session bus with its
// accessibility bus), as a person meets it:
// - on a machine whose sound server has no microphone, Left Alt+1 pressed the way fingers press it
//   shows why nothing records, in the interface language (read back through AT-SPI);
// - with no icon theme at all (XDG_DATA_DIRS on an empty folder, no platform theme), the tray item
//   that a StatusNotifier host (a fake watcher in this test) receives carries the application's own
//   image, and a left click on it opens the item's menu.

#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QObject>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringList>
#include <QTest>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "support/desktop_app.h"
#include "support/pulse_server.h"
#include "support/scoped_environment.h"
#include "support/temp_home.h"

namespace kh {
namespace test {
// Whether some client holds the passive grab of Left Alt+1 on `display`'s root window
// (x11_hotkey_grab.cpp: Xlib stays out of this file, whose Qt code its macros would break).
bool hotkeyGrabbed(const std::string& display);
}  // namespace test

namespace {

using test::ShownObject;

const QString kShots = QStringLiteral(KH_BINARY_DIR "/desktop-feedback-shots");

// The whole screen as a PNG for a person to look at (when ImageMagick's import is here).
void screenshot(const test::DesktopSession& desktop, const QString& name) {
    const QString import = QStandardPaths::findExecutable(QStringLiteral("import"));
    if (import.isEmpty()) return;
    QDir().mkpath(kShots);
    test::runTurning(import, {"-window", "root", kShots + QLatin1Char('/') + name + QStringLiteral(".png")},
                     desktop.environment());
}

class VoiceFeedbackX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        if (!desktop.missing().empty()) GTEST_SKIP() << desktop.missing();
        ASSERT_TRUE(desktop.ok()) << desktop.error();
        homePath = QString::fromStdString(home.path().string());
        QDir().mkpath(homePath + QStringLiteral("/.config/KestreliaHost"));
    }
    void writeSettings(const QByteArray& json) { ASSERT_TRUE(test::writeSettings(homePath, json)); }
    // The debug log's lines of the voice road.
    QString voiceLines() const {
        QStringList lines;
        for (const QString& line : log().split('\n'))
            if (line.contains(QLatin1String("[Audio]")) || line.contains(QLatin1String("toggleRecording")) ||
                line.contains(QLatin1String("Hotkey")) || line.contains(QLatin1String("keyDown")) ||
                line.contains(QLatin1String("[ASR")))
                lines << line;
        return lines.join('\n');
    }
    QString log() const {
        QFile file(homePath + QStringLiteral("/.local/state/KestreliaHost/kestrelia.log"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    test::DesktopSession desktop;
    test::TempHome home;
    QString homePath;
    test::ScopedEnvironment env;
};

// A person presses Left Alt+1 ("1" held about 150 ms, Alt let go late) on a machine whose sound
// server has no microphone: the capsule says so, in Chinese, and nothing records.
TEST_F(VoiceFeedbackX11Test, NoInputDeviceShowsTheReasonOnScreen) {
    if (!test::PulseServer::installed()) GTEST_SKIP() << "pulseaudio is not installed";
    test::PulseServer::Options noMicrophone;
    noMicrophone.microphone = false;
    test::PulseServer pulse(noMicrophone);
    ASSERT_TRUE(pulse.ok()) << pulse.error();
    env.set("PULSE_SERVER", pulse.serverAddress());
    env.set("PULSE_SOURCE", std::nullopt);
    env.set("PULSE_SINK", std::nullopt);
    // A recogniser that can work (the stand-in runtime and its checked model set): what stops the
    // recording is the missing microphone alone.
    env.set("KH_FUNASR_RUNTIME", std::string(KH_STANDIN_RUNTIME));
    int code = -1;
    test::runTurning(QStringLiteral(KH_STANDIN_MODELS_SCRIPT),
                     {homePath + QStringLiteral("/.local/share/KestreliaHost/models")}, desktop.environment(),
                     &code);
    ASSERT_EQ(code, 0);
    writeSettings(R"({"hasCompletedFirstRunSetup": true, "appLanguageOverride": "zh-Hans"})");

    test::DesktopApp app(desktop, homePath, {});
    ASSERT_TRUE(QTest::qWaitFor([&] { return test::hotkeyGrabbed(desktop.display().toStdString()); }, 120000))
        << "the application never grabbed Left Alt+1\n"
        << app.output().toStdString();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return log().contains(QStringLiteral("[ASR local] model refresh")); }, 30000))
        << log().toStdString();

    desktop.xdotool(
        {"keydown", "alt", "keydown", "1", "sleep", "0.15", "keyup", "1", "sleep", "0.4", "keyup", "alt"});
    const QString reason = QStringLiteral("无可用系统麦克风");
    const auto shown = app.waitFor([&](const ShownObject& o) { return o.name == reason; }, 10000);
    screenshot(desktop, QStringLiteral("no-input-device"));
    ASSERT_TRUE(shown) << "no error on screen\n"
                       << app.describe().toStdString() << "\n--- log:\n"
                       << voiceLines().toStdString();
    EXPECT_EQ(app.all(test::named(QStringLiteral("重试识别"))).size(), 0u) << "nothing to retry";
    EXPECT_TRUE(log().contains(QStringLiteral("Recording failed to start"))) << voiceLines().toStdString();
    EXPECT_FALSE(log().contains(QStringLiteral("Recording started")));
    // The failure leaves after the error hold.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            for (const ShownObject& o : app.shown())
                if (o.name == reason) return false;
            return true;
        },
        10000))
        << app.describe().toStdString();
}

// ---- The tray item on a StatusNotifier host ------------------------------------------------------

// What a StatusNotifier host announces: a watcher that takes the items' registrations.
class FakeStatusNotifierWatcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
public:
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList items() const { return registered; }
    QStringList registered;

public slots:
    void RegisterStatusNotifierItem(const QString& service) { registered << service; }
    void RegisterStatusNotifierHost(const QString&) {}
};

// The item's IconPixmap: the largest of its images (ARGB32 in network byte order).
QImage largestPixmap(const QDBusArgument& arg) {
    QImage best;
    arg.beginArray();
    while (!arg.atEnd()) {
        int width = 0, height = 0;
        QByteArray data;
        arg.beginStructure();
        arg >> width >> height >> data;
        arg.endStructure();
        if (width <= best.width() || data.size() < width * height * 4) continue;
        QImage image(width, height, QImage::Format_ARGB32);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const auto* p = reinterpret_cast<const uchar*>(data.constData()) + 4 * (y * width + x);
                image.setPixel(x, y, qRgba(p[1], p[2], p[3], p[0]));
            }
        best = image;
    }
    arg.endArray();
    return best;
}

TEST_F(VoiceFeedbackX11Test, TheTrayItemCarriesItsOwnImageWithoutAnIconThemeAndOpensItsMenuOnClick) {
    const QString busName = QStringLiteral("kh-fake-watcher");
    QDBusConnection bus =
        QDBusConnection::connectToBus(QString::fromStdString(desktop.busAddress()), busName);
    ASSERT_TRUE(bus.isConnected());
    FakeStatusNotifierWatcher watcher;
    ASSERT_TRUE(bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher,
                                   QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties));
    ASSERT_TRUE(bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher")));

    // No icon theme anywhere: an empty data folder, no platform theme, no desktop.
    const QString empty = homePath + QStringLiteral("/empty-data");
    QDir().mkpath(empty);
    env.set("XDG_DATA_DIRS", empty.toStdString());
    for (const char* key :
         {"QT_QPA_PLATFORMTHEME", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION"})
        env.set(key, std::nullopt);
    writeSettings(R"({"hasCompletedFirstRunSetup": true, "appLanguageOverride": "zh-Hans"})");

    {
        test::DesktopApp app(desktop, homePath, {});
        ASSERT_TRUE(QTest::qWaitFor([&] { return !watcher.registered.isEmpty(); }, 120000))
            << "no tray item registered with the watcher\n"
            << app.output().toStdString();
        const QString item = watcher.registered.front();

        QImage image;
        const bool drawn = QTest::qWaitFor(
            [&] {
                QDBusMessage get = QDBusMessage::createMethodCall(
                    item, QStringLiteral("/StatusNotifierItem"),
                    QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
                get << QStringLiteral("org.kde.StatusNotifierItem") << QStringLiteral("IconPixmap");
                const QDBusMessage reply = bus.call(get, QDBus::Block, 5000);
                if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
                const QVariant value = reply.arguments().front().value<QDBusVariant>().variant();
                image = largestPixmap(value.value<QDBusArgument>());
                return !image.isNull();
            },
            20000);
        ASSERT_TRUE(drawn) << "the tray item carries no image\n" << app.output().toStdString();
        QDir().mkpath(kShots);
        image.save(kShots + QStringLiteral("/tray-item-idle.png"));
        int opaque = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                opaque += qAlpha(image.pixel(x, y)) > 200;
        EXPECT_GT(opaque, image.width() * image.height() / 3) << "an empty square";
        // The idle image: the accent-blue badge.
        const QRgb badge = image.pixel(image.width() * 15 / 100, image.height() / 2);
        EXPECT_GT(qBlue(badge), 200) << std::hex << badge;
        EXPECT_LT(qRed(badge), 80) << std::hex << badge;

        // A left click (the host's Activate) opens the item's menu: a new window of the
        // application, small as a menu is.
        const QString pid = QString::number(app.process().processId());
        const auto windows = [&] {
            return desktop.xdotool({"search", "--onlyvisible", "--pid", pid}).split('\n', Qt::SkipEmptyParts);
        };
        const QStringList before = windows();
        QDBusMessage activate = QDBusMessage::createMethodCall(item, QStringLiteral("/StatusNotifierItem"),
                                                               QStringLiteral("org.kde.StatusNotifierItem"),
                                                               QStringLiteral("Activate"));
        activate << 400 << 10;
        bus.call(activate, QDBus::Block, 5000);
        QString menu;
        static_cast<void>(QTest::qWaitFor(
            [&] {
                for (const QString& id : windows())
                    if (!before.contains(id)) menu = id;
                return !menu.isEmpty();
            },
            15000));
        screenshot(desktop, QStringLiteral("tray-left-click"));
        ASSERT_FALSE(menu.isEmpty()) << "the left click opened no menu";
        const QString geometry = desktop.xdotool({"getwindowgeometry", menu});
        EXPECT_TRUE(
            geometry.contains(QRegularExpression(QStringLiteral("Geometry: [1-2]?[0-9]{2}x[0-9]{2,3}\\b"))))
            << geometry.toStdString();
        app.key(QStringLiteral("Escape"));

        const QString output = app.output();
        EXPECT_FALSE(output.contains(QStringLiteral("No Icon set"))) << output.toStdString();
        EXPECT_FALSE(log().contains(QStringLiteral("No Icon set"))) << log().toStdString();
    }
    bus.unregisterService(QStringLiteral("org.kde.StatusNotifierWatcher"));
    QDBusConnection::disconnectFromBus(busName);
}

}  // namespace
}  // namespace kh

#include "voice_feedback_x11_test.moc"
