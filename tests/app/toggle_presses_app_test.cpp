// The application binary on a private desktop, its dictation toggled by runs of the toggle command
// as they reach its socket on a busy machine: each request says when its run started, and here
// they arrive out of order. A press, then a second press 1 s later (late enough to be a press, soon
// enough to be weighed against a held key's first repeat), then a run that started right after the
// first press but arrived last: the second press must stop the dictation, once.

#include <gtest/gtest.h>

#include <QProcessEnvironment>
#include <QString>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "base/local_socket.h"
#include "support/desktop_app.h"
#include "support/pulse_server.h"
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

// One run of the toggle command as it reaches the instance: its request, naming when it started.
bool sendRun(const std::string& socket, std::chrono::steady_clock::time_point started) {
    LocalConnection connection = connectLocalSocket(socket, 5s);
    if (!connection.ok()) return false;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(started.time_since_epoch()).count();
    const std::string line = "toggle-recording " + std::to_string(ns) + "\n";
    const bool sent = sendAllLocal(connection.fd, line, 2s) == static_cast<long>(line.size());
    const LocalReply reply = receiveLocalLine(connection.fd, 64);
    ::close(connection.fd);
    return sent && reply.bytes == "ok\n";
}

TEST(TogglePressesApp, APressIsNotCancelledByAnEarlierRunArrivingAfterIt) {
    if (!test::PulseServer::installed()) GTEST_SKIP() << "pulseaudio is not installed";
    test::DesktopSession desktop;
    if (!desktop.missing().empty()) GTEST_SKIP() << desktop.missing();
    ASSERT_TRUE(desktop.ok()) << desktop.error();
    test::PulseServer pulse;
    ASSERT_TRUE(pulse.ok()) << pulse.error();
    test::TempHome home;
    const QString homePath = QString::fromStdString(home.path().string());
    int code = -1;
    test::runTurning(
        QStringLiteral(KH_STANDIN_MODELS_SCRIPT),
        {homePath + QStringLiteral("/.local/share/KestreliaHost/models"), QStringLiteral("你好。")},
        desktop.environment(), &code);
    ASSERT_EQ(code, 0);
    ASSERT_TRUE(test::writeSettings(
        homePath,
        QByteArray(R"({"hasCompletedFirstRunSetup": true, "asrEngine": "local", "hotkeyEnabled": false})")));
    QProcessEnvironment extra;
    for (const std::string& assignment : pulse.clientEnvironment()) {
        const auto eq = assignment.find('=');
        extra.insert(QString::fromStdString(assignment.substr(0, eq)),
                     QString::fromStdString(assignment.substr(eq + 1)));
    }
    extra.insert(QStringLiteral("KH_FUNASR_RUNTIME"), QStringLiteral(KH_STANDIN_RUNTIME));
    test::DesktopApp app(desktop, homePath, {}, extra);
    const auto log = [&] { return test::readFile(home.path() / ".local/state/KestreliaHost/kestrelia.log"); };
    ASSERT_TRUE(
        test::waitUntil([&] { return log().find("[ASR local] model refresh") != std::string::npos; }, 2min))
        << log() << app.output().toStdString();
    const std::string socket =
        (fs::path(std::getenv("XDG_RUNTIME_DIR")) / "KestreliaHost/instance.sock").string();

    const auto first = std::chrono::steady_clock::now();
    ASSERT_TRUE(sendRun(socket, first));
    ASSERT_TRUE(test::waitUntil([&] { return occurrences(log(), "Recording started") == 1; }, 20s)) << log();
    // The second press, 1 s after the first; then the run that started 40 ms after the first.
    std::this_thread::sleep_until(first + 1s);
    ASSERT_TRUE(sendRun(socket, first + 1s));
    ASSERT_TRUE(sendRun(socket, first + 40ms));
    EXPECT_TRUE(test::waitUntil([&] { return occurrences(log(), "Recording stopped") == 1; }, 20s))
        << "the second press was lost\n"
        << log();
    // The late run was one of the first press's: it alone is ignored.
    EXPECT_TRUE(test::waitUntil([&] { return occurrences(log(), "[instance] toggle ignored") == 1; }, 5s))
        << log();
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(occurrences(log(), "Recording started"), 1u) << log();
    EXPECT_EQ(occurrences(log(), "[instance] toggle ignored"), 1u) << log();
}

}  // namespace
}  // namespace kh
