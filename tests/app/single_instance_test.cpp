// One instance per user: the lock and the private socket in a real folder, a later start asking
// the running one to come forward (in this process, and with the real binary started twice).

#include "app/single_instance.h"
#include "base/atomic_file.h"
#include "base/fd_io.h"
#include "base/local_socket.h"
#include "base/process_runner.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>
#include <QCoreApplication>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

namespace kh {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs `work` on a thread while this thread keeps the event loop turning, and returns its result.
template <typename Work>
auto whileSpinning(Work work) {
    auto future = std::async(std::launch::async, std::move(work));
    while (future.wait_for(5ms) != std::future_status::ready)
        QCoreApplication::processEvents();
    return future.get();
}

class SingleInstanceTest : public ::testing::Test {
protected:
    // The private runtime folder the temporary HOME sets up.
    static fs::path dir() { return fs::path(std::getenv("XDG_RUNTIME_DIR")) / "KestreliaHost"; }
    test::TempHome home;
};

TEST_F(SingleInstanceTest, DefaultFolderIsInTheRuntimeFolderElseTheCache) {
    const fs::path runtime = std::getenv("XDG_RUNTIME_DIR");
    ASSERT_TRUE(runtime.string().starts_with(home.path().string()));
    EXPECT_EQ(SingleInstance::defaultDir(), runtime / "KestreliaHost");
    setenv("XDG_RUNTIME_DIR", "relative/run", 1);
    EXPECT_EQ(SingleInstance::defaultDir(), home.file(".cache/KestreliaHost/instance"));
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
}

TEST_F(SingleInstanceTest, SecondStartActivatesTheFirst) {
    SingleInstance first(dir());
    int activations = 0;
    first.onActivationRequest = [&activations] { ++activations; };
    ASSERT_EQ(first.claim(), SingleInstance::Role::primary);
    ASSERT_TRUE(first.listening());
    struct stat st {};
    ASSERT_EQ(::lstat(first.socketPath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(dir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    const auto role = whileSpinning([this] { return SingleInstance(dir()).claim(5s); });
    EXPECT_EQ(role, SingleInstance::Role::activatedOther);
    EXPECT_EQ(activations, 1);

    // Once the first is gone, a new start is the one instance again.
}

TEST_F(SingleInstanceTest, AfterTheFirstEndsTheNextStartIsPrimary) {
    {
        SingleInstance first(dir());
        ASSERT_EQ(first.claim(), SingleInstance::Role::primary);
    }
    EXPECT_FALSE(fs::exists(dir() / "instance.sock"));
    SingleInstance next(dir());
    EXPECT_EQ(next.claim(), SingleInstance::Role::primary);
    EXPECT_TRUE(next.listening());
}

TEST_F(SingleInstanceTest, StaleSocketOfOursIsReplaced) {
    fs::create_directories(dir());
    ListeningSocket stale = listenLocalSocket((dir() / "instance.sock").string());
    ASSERT_TRUE(stale.ok());
    closeFd(stale.fd);  // a crashed instance: the file stays, nobody listens
    SingleInstance first(dir());
    int activations = 0;
    first.onActivationRequest = [&activations] { ++activations; };
    ASSERT_EQ(first.claim(), SingleInstance::Role::primary);
    ASSERT_TRUE(first.listening());
    EXPECT_EQ(whileSpinning([this] { return SingleInstance(dir()).claim(5s); }),
              SingleInstance::Role::activatedOther);
    EXPECT_EQ(activations, 1);
}

TEST_F(SingleInstanceTest, HolderThatDoesNotAnswerIsReportedAfterTheWait) {
    SingleInstance first(dir());
    ASSERT_EQ(first.claim(), SingleInstance::Role::primary);
    fs::remove(first.socketPath());  // the lock is held but nobody can be reached
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(SingleInstance(dir()).claim(300ms), SingleInstance::Role::otherNotAnswering);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
}

TEST_F(SingleInstanceTest, OtherRequestsGetNoAnswerAndActivateNothing) {
    SingleInstance first(dir());
    int activations = 0;
    first.onActivationRequest = [&activations] { ++activations; };
    ASSERT_EQ(first.claim(), SingleInstance::Role::primary);
    for (const std::string& request :
         std::vector<std::string>{"show\n", "activate now\n", std::string(200, 'a')}) {
        const LocalReply reply = whileSpinning([&] {
            LocalConnection c = connectLocalSocket(first.socketPath().string(), 2000ms);
            UniqueFd fd(c.fd);
            sendAllLocal(fd.get(), request, 1000ms);
            return receiveLocalLine(fd.get(), 64);
        });
        EXPECT_EQ(reply.bytes, "") << request;
    }
    EXPECT_EQ(activations, 0);
}

// The real binary, twice, headless and with a private HOME and runtime folder: the second start
// ends at once with status 0 and the first one logs the request and shows its window.
TEST_F(SingleInstanceTest, SecondRealStartEndsAndTheFirstShowsItsWindow) {
    const std::string binary = std::string(KH_BINARY_DIR) + "/src/app/kestreliahost";
    ProcessOptions options;
    options.timeout = 90s;
    options.environment = {{"DISPLAY", std::nullopt},
                           {"WAYLAND_DISPLAY", std::nullopt},
                           {"QT_QPA_PLATFORM", std::nullopt},
                           {"LANG", "C.UTF-8"}};
    const std::string shot = home.file("first.png").string();
    // The first ends by itself: its snapshot is taken 10 s after its wiring.
    auto first = std::async(std::launch::async, [&] {
        return runProcess(
            {binary, "--ui-test-headless", "--ui-test-snapshot-delay=10", "--ui-test-snapshot=" + shot},
            options);
    });
    const fs::path socket = dir() / "instance.sock";
    for (int i = 0; i < 600 && !fs::exists(socket); ++i)
        std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(fs::exists(socket));

    ProcessOptions second = options;
    second.timeout = 30s;
    const ProcessResult again = runProcess({binary, "--ui-test-headless"}, second);
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_NE(again.err.find("already running"), std::string::npos) << again.err;
    EXPECT_EQ(again.out.find("[ui-test"), std::string::npos);  // it never got as far as the wiring

    const ProcessResult firstResult = first.get();
    EXPECT_EQ(firstResult.exitCode, 0) << firstResult.err;
    EXPECT_NE(firstResult.out.find("[ui-test-snapshot] written -> " + shot), std::string::npos)
        << firstResult.out;
    const auto log = readWholeFile(home.file(".local/state/KestreliaHost/kestrelia.log"));
    ASSERT_TRUE(log.has_value());
    EXPECT_NE(log->find("[instance] a second start asked to show the window"), std::string::npos) << *log;
    EXPECT_FALSE(fs::exists(socket));  // removed at the end
}

}  // namespace
}  // namespace kh
