// One instance per user: the lock and the private socket in a real folder, a later start asking
// the running one to come forward (in this process, and with the real binary started twice).

#include "app/single_instance.h"
#include "base/atomic_file.h"
#include "base/fd_io.h"
#include "base/file_lock.h"
#include "base/local_socket.h"
#include "base/owned_file.h"
#include "base/process_runner.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <sys/resource.h>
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

// One instance per data folder: a start in another session (another runtime folder) on the same
// data folder asks the running one, at the socket the data folder's lock names, to come forward;
// a start on other data runs on its own.
TEST_F(SingleInstanceTest, OneInstancePerDataFolderWhateverTheRuntimeFolder) {
    struct Case {
        const char* name;
        bool sameRuntime;
        bool sameData;
        SingleInstance::Role second;
    };
    using R = SingleInstance::Role;
    for (const Case& c : {Case{"same runtime, same data", true, true, R::activatedOther},
                          Case{"other runtime, same data", false, true, R::activatedOther},
                          Case{"other runtime, other data", false, false, R::primary}}) {
        SCOPED_TRACE(c.name);
        test::TempDir other;
        const fs::path data = home.file(".local/share/KestreliaHost");
        SingleInstance first(dir(), data);
        int activations = 0;
        first.onActivationRequest = [&activations] { ++activations; };
        ASSERT_EQ(first.claim(), R::primary);
        const fs::path secondDir = c.sameRuntime ? dir() : other.path() / "run" / "KestreliaHost";
        const fs::path secondData = c.sameData ? data : other.path() / "data" / "KestreliaHost";
        if (c.second == R::primary) {  // claimed at once, on this thread (it listens)
            SingleInstance second(secondDir, secondData);
            EXPECT_EQ(second.claim(3s), R::primary);
            EXPECT_TRUE(second.listening());
        } else {
            EXPECT_EQ(whileSpinning([&] { return SingleInstance(secondDir, secondData).claim(3s); }),
                      c.second);
        }
        EXPECT_EQ(activations, c.second == R::activatedOther ? 1 : 0);
        struct stat st {};
        ASSERT_EQ(::stat(SingleInstance::dataLockFile(data).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
}

// Lock files (and the socket) replaced by links are never followed: a second start from another
// session on the same data folder still gives way, the toggle command still reaches the first, and
// what the links name is never written.
TEST_F(SingleInstanceTest, LinksAtTheLockFilesAreNeverFollowedAndOneInstanceRemains) {
    struct Case {
        const char* name;
        bool linkedSocket;
    };
    for (const Case& c : {Case{"lock files", false}, Case{"lock files and socket", true}}) {
        SCOPED_TRACE(c.name);
        test::TempDir other;
        const fs::path data = other.path() / "data";
        const fs::path secondDir = other.path() / "run" / "KestreliaHost";
        fs::create_directories(data);
        fs::create_directories(dir());
        fs::create_directories(secondDir);
        const fs::path victim = other.path() / "victim";
        writeFileAtomically(victim, "not ours");
        for (const fs::path& lock :
             {dir() / "instance.lock", secondDir / "instance.lock", SingleInstance::dataLockFile(data)})
            fs::create_symlink(victim, lock);
        if (c.linkedSocket) fs::create_symlink(other.path() / "elsewhere.sock", dir() / "instance.sock");
        {
            SingleInstance first(dir(), data);
            int activations = 0, toggles = 0;
            first.onActivationRequest = [&activations] { ++activations; };
            first.onToggleRecordingRequest = [&toggles](MonoTime) { ++toggles; };
            ASSERT_EQ(first.claim(), SingleInstance::Role::primary);
            EXPECT_TRUE(first.listening());
            EXPECT_EQ(whileSpinning([&] { return SingleInstance(secondDir, data).claim(3s); }),
                      SingleInstance::Role::activatedOther);
            EXPECT_EQ(activations, 1);
            EXPECT_EQ(whileSpinning([&] { return sendToggleRequest(dir()); }), ToggleResult::delivered);
        }
        EXPECT_EQ(readWholeFile(victim).value_or(""), "not ours");
        for (const fs::path& link : {dir() / "instance.lock", SingleInstance::dataLockFile(data)})
            EXPECT_TRUE(fs::is_symlink(link)) << link;
        fs::remove_all(dir());
    }
}

// Where no way of locking works in the data folder (its lock file and the owner file that would
// stand in are folders), the lock in the cache folder named by the data folder stands in: a start
// of another session gives way, and the toggle command finds the first through it. Where that
// cannot be had either, the start runs and the user is told that it is unprotected.
TEST_F(SingleInstanceTest, WhereTheDataFolderCannotBeLockedTheStandInLockOrTheUserIsTold) {
    OwnedFileProblems::clearForTesting();
    test::TempDir other;
    const fs::path data = other.path() / "data";
    const fs::path lock = SingleInstance::dataLockFile(data);
    fs::create_directories(lock);
    fs::create_directories(FileLock::ownerFile(lock));
    const fs::path standIn = standInDataLock(data);
    ASSERT_FALSE(standIn.empty());
    {
        SingleInstance first(dir(), data);
        ASSERT_EQ(first.claim(), SingleInstance::Role::primary);
        EXPECT_TRUE(OwnedFileProblems::all().empty());
        EXPECT_EQ(dataLockSocket(data), (dir() / "instance.sock").string());
        const fs::path secondDir = other.path() / "run" / "KestreliaHost";
        EXPECT_EQ(whileSpinning([&] { return SingleInstance(secondDir, data).claim(3s); }),
                  SingleInstance::Role::activatedOther);
    }
    // The stand-in cannot be had either.
    fs::remove(standIn);
    fs::create_directories(standIn);
    fs::create_directories(FileLock::ownerFile(standIn));
    SingleInstance first(dir(), data);
    ASSERT_EQ(first.claim(), SingleInstance::Role::primary);
    const auto problems = OwnedFileProblems::all();
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].file, lock);
    EXPECT_EQ(problems[0].kind, OwnedFileProblem::Kind::unlockable);
    EXPECT_FALSE(problems[0].detail.empty());
    // A start in the same session still gives way to it.
    EXPECT_EQ(whileSpinning([&] { return SingleInstance(dir(), data).claim(3s); }),
              SingleInstance::Role::activatedOther);
    OwnedFileProblems::clearForTesting();
}

// Without a runtime folder the cache folder's private fallback holds the lock and the socket, also
// when its path is not UTF-8 (a home folder named in another encoding).
TEST_F(SingleInstanceTest, WithoutARuntimeFolderTheFallbackKeepsOneInstance) {
    const std::string runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string cache = std::getenv("XDG_CACHE_HOME");
    for (const std::string& cacheHome : {cache, home.file("caf\xe9 cache").string()}) {
        SCOPED_TRACE(cacheHome);
        unsetenv("XDG_RUNTIME_DIR");
        setenv("XDG_CACHE_HOME", cacheHome.c_str(), 1);
        const fs::path fallback = SingleInstance::defaultDir();
        EXPECT_EQ(fallback, fs::path(cacheHome) / "KestreliaHost" / "instance");
        // Each start has its own data folder: only the fallback's lock keeps them to one.
        test::TempDir dataA;
        test::TempDir dataB;
        {
            SingleInstance first(fallback, dataA.path());
            int activations = 0;
            first.onActivationRequest = [&activations] { ++activations; };
            ASSERT_EQ(first.claim(), SingleInstance::Role::primary);
            EXPECT_TRUE(first.listening());
            struct stat st {};
            ASSERT_EQ(::stat(fallback.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0700u);
            const auto role = whileSpinning(
                [&] { return SingleInstance(SingleInstance::defaultDir(), dataB.path()).claim(3s); });
            EXPECT_EQ(role, SingleInstance::Role::activatedOther);
            EXPECT_EQ(activations, 1);
        }
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    }
}

// A flood of same-user connections that send nothing: at most kMaxPeers are kept waiting, and a
// real request still gets through at once.
TEST_F(SingleInstanceTest, SilentConnectionsAreCappedAndARequestStillGetsThrough) {
    SingleInstance first(dir());
    int activations = 0;
    first.onActivationRequest = [&activations] { ++activations; };
    ASSERT_EQ(first.claim(), SingleInstance::Role::primary);
    std::vector<UniqueFd> silent;
    std::size_t mostWaiting = 0;
    for (int i = 0; i < 200; ++i) {
        LocalConnection c = connectLocalSocket(first.socketPath().string(), 2000ms);
        if (c.ok()) silent.emplace_back(c.fd);
        for (int k = 0; k < 3; ++k)
            QCoreApplication::processEvents();
        mostWaiting = std::max(mostWaiting, first.waitingPeers());
    }
    EXPECT_GE(silent.size(), 150u);
    EXPECT_LE(mostWaiting, SingleInstance::kMaxPeers);
    const auto role = whileSpinning([this] { return SingleInstance(dir()).claim(5s); });
    EXPECT_EQ(role, SingleInstance::Role::activatedOther);
    EXPECT_EQ(activations, 1);
    EXPECT_LE(first.waitingPeers(), SingleInstance::kMaxPeers);
}

// Out of descriptors, a failed accept pauses the listener instead of leaving its notifier firing
// on the still-readable socket; once descriptors are back the waiting request is served.
TEST_F(SingleInstanceTest, AcceptingPausesWhileOutOfDescriptors) {
#if defined(__SANITIZE_ADDRESS__)
    // The event loop runs instrumented code of ours while descriptors are used up, and the
    // sanitisers' own checks may need one; the release build runs this test.
    GTEST_SKIP() << "not under the sanitisers";
#endif
    SingleInstance first(dir());
    int activations = 0;
    first.onActivationRequest = [&activations] { ++activations; };
    ASSERT_EQ(first.claim(), SingleInstance::Role::primary);
    LocalConnection waiting = connectLocalSocket(first.socketPath().string(), 2000ms);
    ASSERT_TRUE(waiting.ok());
    ASSERT_EQ(sendAllLocal(waiting.fd, "activate\n", 1000ms), 9);
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    const int probe = ::dup(0);
    ASSERT_GE(probe, 0);
    ::close(probe);
    rlimit low = old;
    low.rlim_cur = static_cast<rlim_t>(probe + 4);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> filler;
    for (int fd; (fd = ::dup(0)) >= 0;)
        filler.push_back(fd);
    timespec cpu0{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu0);
    {
        QEventLoop loop;  // sleeps unless something keeps waking it
        QTimer::singleShot(1500ms, &loop, &QEventLoop::quit);
        loop.exec();
    }
    timespec cpu1{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu1);
    const double cpu = static_cast<double>(cpu1.tv_sec - cpu0.tv_sec) + (cpu1.tv_nsec - cpu0.tv_nsec) / 1e9;
    const bool pausedMeanwhile = first.acceptingPaused();
    const int activationsMeanwhile = activations;
    for (int fd : filler)
        ::close(fd);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
    EXPECT_TRUE(pausedMeanwhile);
    EXPECT_EQ(activationsMeanwhile, 0);
    EXPECT_LT(cpu, 0.5) << "CPU seconds while out of descriptors";
    {
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (activations > 0) loop.quit();
        });
        poll.start(10ms);
        QTimer::singleShot(5000ms, &loop, &QEventLoop::quit);
        loop.exec();
    }
    EXPECT_EQ(activations, 1);
    EXPECT_FALSE(first.acceptingPaused());
    ::close(waiting.fd);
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
