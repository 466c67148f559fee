// "kestreliahost --toggle-recording": the real binary as the command a desktop shortcut runs,
// against an instance in this process (start, stop, two in a row), with no instance, with a stale
// socket, with the socket of another user's instance, which must never be reached, run by another
// user against this user's instance, and against an instance of an earlier release.

#include "app/single_instance.h"
#include "base/local_socket.h"
#include "base/process_runner.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>
#include <QCoreApplication>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>
#include <vector>

namespace kh {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

template <typename Work>
auto whileSpinning(Work work) {
    auto future = std::async(std::launch::async, std::move(work));
    while (future.wait_for(5ms) != std::future_status::ready)
        QCoreApplication::processEvents();
    return future.get();
}

class ToggleCommandTest : public ::testing::Test {
protected:
    static fs::path dir() { return fs::path(std::getenv("XDG_RUNTIME_DIR")) / "KestreliaHost"; }
    static ProcessResult runCommand() {
        ProcessOptions options;
        options.timeout = 20s;
        // The command needs no display: it never makes a Qt application.
        options.environment = {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}};
        return runProcess({std::string(KH_BINARY_DIR) + "/src/app/kestreliahost", "--toggle-recording"},
                          options);
    }
    test::TempHome home;
};

TEST_F(ToggleCommandTest, EachCommandTogglesTheRunningInstanceOnceAndEndsWithStatusZero) {
    SingleInstance running(dir());
    int toggles = 0, activations = 0;
    running.onToggleRecordingRequest = [&toggles](MonoTime) { ++toggles; };
    running.onActivationRequest = [&activations] { ++activations; };
    ASSERT_EQ(running.claim(), SingleInstance::Role::primary);

    // Start, then stop: two commands in a row, each taken once.
    for (int expected : {1, 2}) {
        const auto started = std::chrono::steady_clock::now();
        const ProcessResult r = whileSpinning([] { return runCommand(); });
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
        for (int i = 0; i < 200 && toggles < expected; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        EXPECT_EQ(toggles, expected);
    }
    EXPECT_EQ(activations, 0);
    // The running instance still holds its socket: the command took nothing over.
    EXPECT_TRUE(running.listening());
    EXPECT_TRUE(fs::exists(running.socketPath()));
}

// The command's request says when the command started, and the instance is told that time, not
// when its main thread got round to the request: here the request waits at the socket while the
// main thread is elsewhere, as it is when a press has just started a dictation on a busy machine.
TEST_F(ToggleCommandTest, TheInstanceIsToldWhenTheCommandStartedNotWhenItReadTheRequest) {
    SingleInstance running(dir());
    std::vector<MonoTime> started;
    running.onToggleRecordingRequest = [&started](MonoTime at) { started.push_back(at); };
    ASSERT_EQ(running.claim(), SingleInstance::Role::primary);
    EXPECT_FALSE(running.requestWaiting());
    // The start is when the process was made, in the 10 ms ticks of /proc: up to a tick earlier.
    const MonoTime before = std::chrono::steady_clock::now() - 20ms;
    auto command = std::async(std::launch::async, [] { return runCommand(); });
    for (int i = 0; i < 4000 && !running.requestWaiting(); ++i)
        std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(running.requestWaiting());
    const MonoTime waiting = std::chrono::steady_clock::now();
    while (command.wait_for(5ms) != std::future_status::ready)
        QCoreApplication::processEvents();
    const ProcessResult r = command.get();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    for (int i = 0; i < 200 && started.empty(); ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_GE(started[0], before);
    EXPECT_LT(started[0], waiting);
    EXPECT_FALSE(running.requestWaiting());
}

// A run that is slow to get going (a busy machine: loading the program took seconds) still says
// when the desktop made its process: here the process is made, then stalls 1.5 s before it becomes
// the command (exec keeps the process's start time).
TEST_F(ToggleCommandTest, TheStartTimeIsWhenTheProcessWasMadeNotWhenTheProgramGotGoing) {
    SingleInstance running(dir());
    std::vector<MonoTime> started;
    running.onToggleRecordingRequest = [&started](MonoTime at) { started.push_back(at); };
    ASSERT_EQ(running.claim(), SingleInstance::Role::primary);
    // The clock ticks of /proc are 10 ms: the start may read up to one tick before this.
    const MonoTime before = std::chrono::steady_clock::now() - 20ms;
    const ProcessResult r = whileSpinning([] {
        ProcessOptions options;
        options.timeout = 20s;
        options.environment = {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}};
        return runProcess({"/bin/sh", "-c", "sleep 1.5; exec \"$0\" --toggle-recording",
                           std::string(KH_BINARY_DIR) + "/src/app/kestreliahost"},
                          options);
    });
    EXPECT_EQ(r.exitCode, 0) << r.err;
    for (int i = 0; i < 200 && started.empty(); ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_GE(started[0], before);
    EXPECT_LT(started[0], before + 1s) << "the start time counts from the program, not the process";
}

// The request lines: the command's (with its start time), the plain line of an earlier command
// (timed by its arrival), and lines that are not the toggle request.
TEST(ToggleRequestLineTest, LinesAndTheStartTimesTheyCarry) {
    const MonoTime at{std::chrono::nanoseconds(123'456'789'012)};
    EXPECT_EQ(toggleRequestLine(at), "toggle-recording 123456789012\n");
    const auto parsed = parseToggleRequestLine("toggle-recording 123456789012");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->started, at);
    const auto plain = parseToggleRequestLine("toggle-recording");
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->started);
    for (const char* line :
         {"toggle-recordings", "toggle-recording ", "toggle-recording 12x", "toggle-recording -5",
          "toggle-recording  12", "toggle-recording 99999999999999999999999", "activate", ""})
        EXPECT_FALSE(parseToggleRequestLine(line)) << line;
}

// An instance of an earlier release still runs after an update (it is restarted later): the one
// that took only the plain line and dropped any other unanswered, one that has no toggle command at
// all, and one that is stuck. The first still toggles, once; the others are told as what they are.
TEST_F(ToggleCommandTest, AnEarlierReleasesInstanceIsToggledOnceOrToldAsItIs) {
    struct Case {
        const char* mode;
        int exitCode;
        std::string lines;     // what the instance received, as it printed it
        const char* saysPart;  // in the command's stderr (empty: nothing there)
        const char* neverSays;
    };
    const std::string timed = "toggle-recording ";
    const Case cases[] = {
        {"plain-only", 0, "dropped " + timed + "*\ntoggled toggle-recording\n", "", "did not answer"},
        {"refusing", 1, "dropped " + timed + "*\ndropped toggle-recording\n",
         "without taking the toggle request", "did not answer"},
        {"silent", 1, "held " + timed + "*\n", "did not answer", "without taking"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        fs::create_directories(dir());
        const fs::path socket = dir() / "instance.sock";
        const fs::path ready = home.path() / "earlier-ready";
        fs::remove(socket);
        fs::remove(ready);
        ProcessOptions options;
        options.timeout = 30s;
        auto instance = std::async(std::launch::async, [&] {
            return runProcess(
                {"/usr/bin/python3", std::string(KH_SOURCE_DIR) + "/tests/app/earlier_instance.py",
                 socket.string(), ready.string(), c.mode},
                options);
        });
        for (int i = 0; i < 400 && !fs::exists(ready); ++i)
            std::this_thread::sleep_for(25ms);
        ASSERT_TRUE(fs::exists(ready));
        const ProcessResult r = runCommand();
        // The instance prints what it got once told the test is over.
        LocalConnection end = connectLocalSocket(socket.string(), 2s);
        ASSERT_TRUE(end.ok());
        sendAllLocal(end.fd, "end-of-test\n", 1s);
        ::close(end.fd);
        const ProcessResult heard = instance.get();
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        if (*c.saysPart == 0)
            EXPECT_EQ(r.err, "");
        else
            EXPECT_NE(r.err.find(c.saysPart), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find(c.neverSays), std::string::npos) << r.err;
        // The start time the command sent differs per run: compared up to it.
        std::string got = heard.out;
        for (auto at = got.find(timed); at != std::string::npos; at = got.find(timed, at + 1)) {
            const auto digits = got.find_first_not_of("0123456789", at + timed.size());
            if (digits > at + timed.size()) got.replace(at + timed.size(), digits - at - timed.size(), "*");
        }
        EXPECT_EQ(got, c.lines) << heard.err;
    }
}

// The instance on this data folder runs in another session (another runtime folder): the command
// reaches it at the socket the data folder's lock names.
TEST_F(ToggleCommandTest, AnInstanceOfAnotherSessionOnTheSameDataIsReached) {
    test::TempDir otherRuntime;
    SingleInstance running(otherRuntime.path() / "KestreliaHost");
    int toggles = 0;
    running.onToggleRecordingRequest = [&toggles](MonoTime) { ++toggles; };
    ASSERT_EQ(running.claim(), SingleInstance::Role::primary);
    const ProcessResult r = whileSpinning([] { return runCommand(); });
    EXPECT_EQ(r.exitCode, 0) << r.err;
    for (int i = 0; i < 200 && toggles < 1; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_EQ(toggles, 1);
}

TEST_F(ToggleCommandTest, WithoutARunningInstanceItSaysSoAndEndsWithStatusOne) {
    struct Case {
        const char* name;
        bool staleSocket;
    };
    for (const Case c : {Case{"no folder", false}, Case{"stale socket", true}}) {
        if (c.staleSocket) {
            fs::create_directories(dir());
            ListeningSocket stale = listenLocalSocket((dir() / "instance.sock").string());
            ASSERT_TRUE(stale.ok());
            ::close(stale.fd);  // a crashed instance: the file stays, nobody listens
        }
        const ProcessResult r = runCommand();
        EXPECT_EQ(r.exitCode, 1) << c.name;
        EXPECT_NE(r.err.find("KestreliaHost is not running"), std::string::npos) << c.name << ": " << r.err;
        // Nothing was started in its place.
        EXPECT_FALSE(fs::exists(dir() / "instance.lock")) << c.name;
    }
}

// Another user's process listens where our socket would be (a folder both may write to): the
// command refuses that listener and sends it nothing.
TEST_F(ToggleCommandTest, AnotherUsersInstanceIsNeverReached) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a listener as another user";
    const auto setpriv = findExecutable("setpriv");
    if (!setpriv) GTEST_SKIP() << "setpriv is not installed";
    const fs::path shared = home.path() / "shared-run";
    fs::create_directories(shared / "KestreliaHost");
    fs::permissions(home.path(), fs::perms::all);
    fs::permissions(shared, fs::perms::all);
    fs::permissions(shared / "KestreliaHost", fs::perms::all);
    const std::string socket = (shared / "KestreliaHost" / "instance.sock").string();
    const std::string ready = (shared / "ready").string();
    // Listens as uid 65534, accepts one connection and prints every byte it receives.
    const std::string script =
        "import socket,sys,os\n"
        "s=socket.socket(socket.AF_UNIX)\n"
        "s.bind(sys.argv[1]); s.listen(4); open(sys.argv[2],'w').close()\n"
        "s.settimeout(10)\n"
        "c,_=s.accept(); c.settimeout(3); data=b''\n"
        "try:\n"
        "  while True:\n"
        "    b=c.recv(100)\n"
        "    if not b: break\n"
        "    data+=b\n"
        "except Exception: pass\n"
        "print('got:'+repr(data))\n";
    ProcessOptions listenerOptions;
    listenerOptions.timeout = 30s;
    auto listener = std::async(std::launch::async, [&] {
        return runProcess({*setpriv, "--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3",
                           "-c", script, socket, ready},
                          listenerOptions);
    });
    for (int i = 0; i < 400 && !fs::exists(ready); ++i)
        std::this_thread::sleep_for(25ms);
    ASSERT_TRUE(fs::exists(ready));

    setenv("XDG_RUNTIME_DIR", shared.c_str(), 1);
    const ProcessResult r = runCommand();
    setenv("XDG_RUNTIME_DIR", (home.path() / ".run").c_str(), 1);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("another user"), std::string::npos) << r.err;
    const ProcessResult heard = listener.get();
    EXPECT_NE(heard.out.find("got:b''"), std::string::npos) << heard.out << heard.err;
}

// The command run by another user (as a shortcut of another account would) against this user's
// running instance: its private folder and socket cannot be opened, which is not "not running".
TEST_F(ToggleCommandTest, AnotherUserIsToldTheInstanceCannotBeReached) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the command as another user";
    const auto setpriv = findExecutable("setpriv");
    if (!setpriv) GTEST_SKIP() << "setpriv is not installed";
    SingleInstance running(dir());
    int toggles = 0;
    running.onToggleRecordingRequest = [&toggles](MonoTime) { ++toggles; };
    ASSERT_EQ(running.claim(), SingleInstance::Role::primary);
    // The other user has this user's environment (the same HOME and runtime folder), so the
    // command looks where the instance is; only the folders' owner and modes stand between.
    ProcessOptions options;
    options.timeout = 20s;
    options.environment = {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}};
    const ProcessResult r = whileSpinning([&] {
        return runProcess({*setpriv, "--reuid=65534", "--regid=65534", "--clear-groups",
                           std::string(KH_BINARY_DIR) + "/src/app/kestreliahost", "--toggle-recording"},
                          options);
    });
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.err.find("not running"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("cannot be reached"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("another user"), std::string::npos) << r.err;
    for (int i = 0; i < 50; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_EQ(toggles, 0);
    EXPECT_TRUE(running.listening());
}

}  // namespace
}  // namespace kh
