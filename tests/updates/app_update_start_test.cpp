// The automatic update check as a user meets it: the real application started with a private HOME
// whose settings point the update host at a loopback HTTPS server. The first start asks for the
// manifest once and finds the newer release; the second, within the day, asks nothing; a stored
// date in the future keeps the check off; a manifest the host does not have is told as such; a
// redirect loop ends after a few redirects.

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include <chrono>
#include <filesystem>
#include <string>

#include "base/app_paths.h"
#include "base/ids_time.h"
#include "base/process_runner.h"
#include "release_host.h"
#include "support/temp_home.h"
#include "support/test_files.h"
#include "support/wait_until.h"

namespace kh {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::size_t occurrences(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

class ApplicationStart {
public:
    explicit ApplicationStart(const fs::path& certificate) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        env.remove("QT_QPA_PLATFORM");
        env.insert("LANG", "C.UTF-8");
        env.insert("SSL_CERT_FILE", QString::fromStdString(certificate.string()));
        process_.setProcessEnvironment(env);
        process_.setProcessChannelMode(QProcess::ForwardedChannels);
        process_.start(QString::fromStdString(std::string(KH_BINARY_DIR) + "/src/app/kestreliahost"),
                       {"--ui-test-headless"});
    }
    ~ApplicationStart() { stop(); }
    bool started() { return process_.waitForStarted(10'000); }
    bool running() const { return process_.state() == QProcess::Running; }
    void stop() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.terminate();
        if (!process_.waitForFinished(10'000)) {
            process_.kill();
            process_.waitForFinished(5'000);
        }
    }

private:
    QProcess process_;
};

TEST(AppUpdateStart, FirstStartFindsTheReleaseAndTheSecondWithinADayAsksNothing) {
    test::TempHome home;
    test::ReleaseHost host(home.file("host"));
    if (!findExecutable("openssl")) GTEST_SKIP() << "openssl not installed";
    ASSERT_TRUE(host.started()) << host.error();
    host.serve("/compatibility.json",
               {200, test::manifestJson("999.0.0", "/releases/KestreliaHost-999.0.0.tar.gz")});
    test::writeFile(AppPaths::settingsFile(), R"({"updateHost": ")" + host.origin() + R"("})");
    const fs::path log = home.file(".local/state/KestreliaHost/kestrelia.log");
    const auto logText = [&] { return test::readFile(log); };

    {
        ApplicationStart first(host.certificateFile());
        ASSERT_TRUE(first.started());
        ASSERT_TRUE(test::waitUntil(
            [&] {
                return logText().find("[AppUpdate] check: available 999.0.0") != std::string::npos &&
                       test::readFile(AppPaths::settingsFile()).find("appUpdate.lastAutomaticCheck") !=
                           std::string::npos;
            },
            60s))
            << logText();
        EXPECT_TRUE(first.running());
        EXPECT_EQ(host.requests(), std::vector<std::string>{"/compatibility.json"});
    }

    {
        ApplicationStart second(host.certificateFile());
        ASSERT_TRUE(second.started());
        // Past the update step once its boot line is written; a request would follow at once.
        ASSERT_TRUE(test::waitUntil([&] { return occurrences(logText(), "[boot] version=") == 2; }, 60s))
            << logText();
        test::spin(1500ms);
        EXPECT_TRUE(second.running());
    }
    EXPECT_EQ(host.requests(), std::vector<std::string>{"/compatibility.json"});
    EXPECT_EQ(occurrences(logText(), "[AppUpdate] check:"), 1u);
}

TEST(AppUpdateStart, AStoredDateInTheFutureKeepsTheCheckOff) {
    test::TempHome home;
    test::ReleaseHost host(home.file("host"));
    if (!findExecutable("openssl")) GTEST_SKIP() << "openssl not installed";
    ASSERT_TRUE(host.started()) << host.error();
    host.serve("/compatibility.json",
               {200, test::manifestJson("999.0.0", "/releases/KestreliaHost-999.0.0.tar.gz")});
    const std::string ahead = iso8601Millis(std::chrono::system_clock::now() + 240h);
    test::writeFile(
        AppPaths::settingsFile(),
        R"({"updateHost": ")" + host.origin() + R"(", "appUpdate.lastAutomaticCheck": ")" + ahead + R"("})");
    const fs::path log = home.file(".local/state/KestreliaHost/kestrelia.log");
    const auto logText = [&] { return test::readFile(log); };
    {
        ApplicationStart start(host.certificateFile());
        ASSERT_TRUE(start.started());
        ASSERT_TRUE(test::waitUntil([&] { return occurrences(logText(), "[boot] version=") == 1; }, 60s))
            << logText();
        test::spin(1500ms);
        EXPECT_TRUE(start.running());
    }
    EXPECT_TRUE(host.requests().empty());
    EXPECT_EQ(occurrences(logText(), "[AppUpdate] check:"), 0u);
    EXPECT_EQ(occurrences(test::readFile(AppPaths::settingsFile()), ahead), 1u);
}

TEST(AppUpdateStart, AMissingManifestFailsWithTheRequestText) {
    test::TempHome home;
    test::ReleaseHost host(home.file("host"));
    if (!findExecutable("openssl")) GTEST_SKIP() << "openssl not installed";
    ASSERT_TRUE(host.started()) << host.error();
    test::writeFile(AppPaths::settingsFile(), R"({"updateHost": ")" + host.origin() + R"("})");
    const fs::path log = home.file(".local/state/KestreliaHost/kestrelia.log");
    const auto logText = [&] { return test::readFile(log); };
    ApplicationStart start(host.certificateFile());
    ASSERT_TRUE(start.started());
    ASSERT_TRUE(
        test::waitUntil([&] { return logText().find("[AppUpdate] check:") != std::string::npos; }, 60s))
        << logText();
    EXPECT_NE(logText().find("[AppUpdate] check: failed: 更新清单请求失败\n"), std::string::npos)
        << logText();
    EXPECT_EQ(host.requests(), std::vector<std::string>{"/compatibility.json"});
}

// A host that trickles the manifest at 40 bytes a second (steady enough for the quiet-period and
// minimum-rate rules): the automatic check at start ends within the manifest's bound of 20 s, as
// timed out, and the application runs on.
TEST(AppUpdateStart, ATrickledManifestEndsTheCheckWithinItsBound) {
    test::TempHome home;
    test::ReleaseHost host(home.file("host"));
    if (!findExecutable("openssl")) GTEST_SKIP() << "openssl not installed";
    ASSERT_TRUE(host.started()) << host.error();
    test::HostedFile slow{200, test::manifestJson("999.0.0", "/releases/KestreliaHost-999.0.0.tar.gz") +
                                   std::string(4'000, ' ')};
    slow.bytesPerSecond = 40;
    host.serve("/compatibility.json", slow);
    test::writeFile(AppPaths::settingsFile(), R"({"updateHost": ")" + host.origin() + R"("})");
    const fs::path log = home.file(".local/state/KestreliaHost/kestrelia.log");
    const auto logText = [&] { return test::readFile(log); };
    ApplicationStart start(host.certificateFile());
    ASSERT_TRUE(start.started());
    ASSERT_TRUE(test::waitUntil([&] { return host.count("/compatibility.json") == 1; }, 60s)) << logText();
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(
        test::waitUntil([&] { return logText().find("[AppUpdate] check:") != std::string::npos; }, 45s))
        << "the check still waits on the host: " << logText();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 45s);
    EXPECT_NE(logText().find("[AppUpdate] check: failed: 请求超时"), std::string::npos) << logText();
    EXPECT_TRUE(start.running());
}

// A host that redirects the manifest to itself for ever: the check follows a few redirects, then
// ends as failed.
TEST(AppUpdateStart, ARedirectLoopEndsAfterAFewRedirects) {
    test::TempHome home;
    test::ReleaseHost host(home.file("host"));
    if (!findExecutable("openssl")) GTEST_SKIP() << "openssl not installed";
    ASSERT_TRUE(host.started()) << host.error();
    host.serve("/compatibility.json", {302, "moved", false, false, host.origin() + "/compatibility.json"});
    test::writeFile(AppPaths::settingsFile(), R"({"updateHost": ")" + host.origin() + R"("})");
    const fs::path log = home.file(".local/state/KestreliaHost/kestrelia.log");
    const auto logText = [&] { return test::readFile(log); };
    ApplicationStart start(host.certificateFile());
    ASSERT_TRUE(start.started());
    ASSERT_TRUE(
        test::waitUntil([&] { return logText().find("[AppUpdate] check:") != std::string::npos; }, 60s))
        << logText();
    EXPECT_NE(logText().find("[AppUpdate] check: failed: "), std::string::npos) << logText();
    // The first request and five redirects (before, 50 were followed). Qt sends a request again
    // when the kept-alive connection it went out on closes under it, so a few more may reach the
    // host; far fewer than a followed loop.
    const int asked = host.count("/compatibility.json");
    EXPECT_GE(asked, 6);
    EXPECT_LE(asked, 15);
}

}  // namespace
}  // namespace kh
