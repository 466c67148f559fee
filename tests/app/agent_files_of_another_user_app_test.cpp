// The application binary run as root with a temporary HOME whose ~/.claude/settings.json and
// ~/.codex/hooks.json link to files of another user (nobody): after the start both files keep
// their bytes and their owner, and the user gets a desktop notification naming each (received by
// a notification service of the test's own on the desktop's private bus).

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QStringList>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/desktop_app.h"
#include "support/fake_notification_service.h"
#include "support/temp_home.h"
#include "support/test_files.h"
#include "support/wait_until.h"

namespace kh {
namespace {

namespace fs = std::filesystem;

// Drives the built application end to end and checks that agent configuration files owned by
// somebody else are reported and left alone. The private desktop and the notification service on
// its bus come first, because the application must find that service when it posts. One array of
// link, target and bytes then feeds the set-up, the wait for the notices and the final checks. The
// application lives in an inner scope, so its object is gone before the targets are inspected.
constexpr uid_t kNobody = 65534;

TEST(AgentFilesOfAnotherUserApp, AreLeftAsTheyAreAndEachIsNamedInANotice) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to give a file to another user";
    test::DesktopSession desktop;
    // A desktop tool that is not installed skips the test, while a desktop that has its tools and
    // still fails to start is an error.
    if (!desktop.missing().empty()) GTEST_SKIP() << desktop.missing();
    ASSERT_TRUE(desktop.ok()) << desktop.error();

    const QString connection = QStringLiteral("kh-test-notification-service");
    QDBusConnection bus =
        QDBusConnection::connectToBus(QString::fromStdString(desktop.busAddress()), connection);
    ASSERT_TRUE(bus.isConnected());
    test::FakeNotificationService service;
    ASSERT_TRUE(
        bus.registerObject("/org/freedesktop/Notifications", &service, QDBusConnection::ExportAllSlots));
    // The name is claimed after the object is exported, so a caller that finds the name also finds
    // the object behind it.
    ASSERT_TRUE(bus.registerService("org.freedesktop.Notifications"));

    test::TempDir home;
    test::TempDir elsewhere;
    struct Linked {
        fs::path link;
        fs::path target;
        std::string bytes;
    };
    const Linked files[] = {
        {home.path() / ".claude/settings.json", elsewhere.path() / "claude-settings.json",
         "{\n  \"permissions\": {\"defaultMode\": \"default\"}\n}\n"},
        {home.path() / ".codex/hooks.json", elsewhere.path() / "codex-hooks.json",
         "{\"hooks\": {\"Stop\": [{\"hooks\": [{\"command\": \"notify\"}]}]}}\n"},
    };
    for (const Linked& f : files) {
        test::writeFile(f.target, f.bytes);
        ASSERT_EQ(::chown(f.target.c_str(), kNobody, kNobody), 0);
        // The mode is set explicitly because the umask would otherwise decide it, and 0644 is
        // compared again at the end.
        ASSERT_EQ(::chmod(f.target.c_str(), 0644), 0);
        fs::create_directories(f.link.parent_path());
        fs::create_symlink(f.target, f.link);
    }
    // Pins the language, since the notice's title and text are compared with English literals
    // below.
    test::writeFile(home.path() / ".config/KestreliaHost/settings.json", R"({"appLanguageOverride": "en"})");

    {
        test::DesktopApp app(desktop, QString::fromStdString(home.path().string()), {});
        for (const Linked& f : files) {
            const QString title =
                QStringLiteral("Cannot use the file %1").arg(QString::fromStdString(f.link.filename()));
            const QString line =
                QString::fromStdString(f.link.string() + " links to a file of another user.");
            const bool told = test::waitUntil(
                [&] {
                    // Only the first line of the body has to match, so further lines may follow
                    // it. Both files are looked up in the whole list, so the notices may come in
                    // either order.
                    for (const test::PostedNotification& p : service.posted)
                        if (p.summary == title && p.body.split('\n').value(0) == line) return true;
                    return false;
                },
                std::chrono::minutes(2));
            ASSERT_TRUE(told) << f.link << "\n" << app.output().toStdString();
        }
        // The start is done with these files (the window is up) and has written neither.
        EXPECT_TRUE(app.waitFor([](const test::ShownObject&) { return true; })) << app.output().toStdString();
        EXPECT_EQ(app.process().state(), QProcess::Running);
    }
    for (const Linked& f : files) {
        SCOPED_TRACE(f.link.string());
        // Renaming a new file over the path would have turned the link into a regular file.
        EXPECT_TRUE(fs::is_symlink(f.link));
        struct stat st {};
        // lstat does not follow links, so a target that was itself replaced by a link would fail
        // the regular-file check.
        ASSERT_EQ(::lstat(f.target.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_uid, kNobody);
        EXPECT_EQ(st.st_mode & 0777, 0644u);
        EXPECT_EQ(test::readFile(f.target), f.bytes);
    }

    bus.unregisterService("org.freedesktop.Notifications");
    QDBusConnection::disconnectFromBus(connection);
}

}  // namespace
}  // namespace kh
