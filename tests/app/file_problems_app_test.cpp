// The application binary with a temporary HOME whose recognition history does not decode: the
// file is moved aside with the user's bytes in it, the user gets a desktop notification that says
// so (received by a notification service of the test's own on the desktop's private bus), and the
// application runs on and shows its window.

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QStringList>
#include <QVariantMap>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/desktop_app.h"
#include "support/fake_notification_service.h"
#include "support/temp_home.h"
#include "support/test_files.h"
#include "support/wait_until.h"

namespace kh {
namespace {

namespace fs = std::filesystem;

TEST(FileProblemsApp, AHistoryThatDoesNotDecodeIsMovedAsideAndTheUserIsTold) {
    test::DesktopSession desktop;
    if (!desktop.missing().empty()) GTEST_SKIP() << desktop.missing();
    ASSERT_TRUE(desktop.ok()) << desktop.error();

    const QString connection = QStringLiteral("kh-test-notification-service");
    QDBusConnection bus =
        QDBusConnection::connectToBus(QString::fromStdString(desktop.busAddress()), connection);
    ASSERT_TRUE(bus.isConnected());
    test::FakeNotificationService service;
    ASSERT_TRUE(
        bus.registerObject("/org/freedesktop/Notifications", &service, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(bus.registerService("org.freedesktop.Notifications"));

    test::TempDir home;
    const fs::path data = home.path() / ".local/share/KestreliaHost";
    const std::string users = R"([{"id":"not a record of ours","text":"我的第一条记录"}])";
    test::writeFile(data / "history.json", users);
    test::writeFile(home.path() / ".config/KestreliaHost/settings.json", R"({"appLanguageOverride": "en"})");

    {
        test::DesktopApp app(desktop, QString::fromStdString(home.path().string()), {});
        const bool told = test::waitUntil(
            [&] {
                for (const test::PostedNotification& p : service.posted)
                    if (p.summary == QStringLiteral("Cannot use the file history.json")) return true;
                return false;
            },
            std::chrono::minutes(2));
        ASSERT_TRUE(told) << app.output().toStdString();
        // The application runs on: its window is shown.
        EXPECT_TRUE(app.waitFor([](const test::ShownObject&) { return true; })) << app.output().toStdString();
        EXPECT_EQ(app.process().state(), QProcess::Running);

        const test::PostedNotification& notice = *std::find_if(
            service.posted.begin(), service.posted.end(), [](const test::PostedNotification& p) {
                return p.summary == QStringLiteral("Cannot use the file history.json");
            });
        EXPECT_EQ(notice.app, QStringLiteral("KestreliaHost"));
        const QStringList lines = notice.body.split('\n');
        ASSERT_EQ(lines.size(), 3) << notice.body.toStdString();
        EXPECT_EQ(lines[0], QString::fromStdString("The content of " + (data / "history.json").string() +
                                                   " cannot be understood."));
        EXPECT_TRUE(lines[1].startsWith(
            QString::fromStdString("It was moved aside to " + (data / "history.json.corrupt-").string())))
            << lines[1].toStdString();
        EXPECT_TRUE(lines[2].startsWith(QStringLiteral("Reason: "))) << lines[2].toStdString();
    }

    // The user's bytes are kept under a name that says why, never written over.
    std::vector<fs::path> aside;
    for (const auto& e : fs::directory_iterator(data))
        if (e.path().filename().string().rfind("history.json.corrupt-", 0) == 0) aside.push_back(e.path());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(test::readFile(aside[0]), users);
    EXPECT_NE(test::readFile(data / "history.json"), users);

    bus.unregisterService("org.freedesktop.Notifications");
    QDBusConnection::disconnectFromBus(connection);
}

}  // namespace
}  // namespace kh
