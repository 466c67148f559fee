// Asked to stop (logging out, Ctrl+C, the terminal closing), the application quits the ordinary
// way: a change made just before is written, the single-instance socket is removed, and the
// process ends with status 0 instead of being killed by the signal.

#include "base/atomic_file.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>
#include <QProcess>
#include <QTest>

#include <signal.h>

#include <cstdlib>
#include <filesystem>

namespace kh {
namespace {

namespace fs = std::filesystem;

struct SignalCase {
    const char* name;
    int signal;
};

class QuitSignalsTest : public ::testing::TestWithParam<SignalCase> {};

TEST_P(QuitSignalsTest, AChangeMadeJustBeforeIsWritten) {
    test::TempDir dir;
    const fs::path file = dir.path() / "settings.json";
    QProcess probe;
    probe.start(QStringLiteral(KH_QUIT_SIGNALS_PROBE), {QString::fromStdString(file.string())});
    ASSERT_TRUE(probe.waitForReadyRead(20000)) << probe.errorString().toStdString();
    ASSERT_EQ(probe.readLine().trimmed(), QByteArray("ready"));
    ASSERT_EQ(::kill(static_cast<pid_t>(probe.processId()), GetParam().signal), 0);
    ASSERT_TRUE(probe.waitForFinished(20000));
    EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(probe.exitCode(), 0);
    const auto written = readWholeFile(file);
    ASSERT_TRUE(written.has_value()) << "the change was lost";
    EXPECT_NE(written->find("\"madeJustBeforeTheEnd\": true"), std::string::npos) << *written;
}

INSTANTIATE_TEST_SUITE_P(Signals, QuitSignalsTest,
                         ::testing::Values(SignalCase{"term", SIGTERM}, SignalCase{"interrupt", SIGINT},
                                           SignalCase{"hangUp", SIGHUP}),
                         [](const auto& info) { return std::string(info.param.name); });

// The application binary, headless with a private HOME: SIGTERM once it runs.
TEST(QuitSignalsAppTest, TheApplicationQuitsCleanlyOnSigterm) {
    test::TempHome home;
    const fs::path socket = fs::path(std::getenv("XDG_RUNTIME_DIR")) / "KestreliaHost" / "instance.sock";
    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::MergedChannels);
    app.start(QStringLiteral(KH_BINARY_DIR "/src/app/kestreliahost"), {QStringLiteral("--ui-test-headless")});
    ASSERT_TRUE(app.waitForStarted(10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(socket); }, 60000)) << app.readAll().toStdString();
    QTest::qWait(1000);  // well into its start
    ASSERT_EQ(::kill(static_cast<pid_t>(app.processId()), SIGTERM), 0);
    ASSERT_TRUE(app.waitForFinished(30000));
    const std::string output = app.readAll().toStdString();
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit) << output;
    EXPECT_EQ(app.exitCode(), 0) << output;
    EXPECT_FALSE(fs::exists(socket));
    const auto log = readWholeFile(home.file(".local/state/KestreliaHost/kestrelia.log"));
    ASSERT_TRUE(log.has_value());
    EXPECT_NE(log->find("[App] SIGTERM received; quitting"), std::string::npos) << *log;
}

}  // namespace
}  // namespace kh
