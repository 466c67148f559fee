// The application binary under pressure from outside, with a private HOME: a flood of same-user
// connections that send nothing on each of its listening sockets while its descriptor limit is
// lowered (the process stays up, does not spin, keeps its descriptors bounded and serves again),
// and second starts from another session on the same data folder, or without a runtime folder,
// or where the lock files cannot be locked, or where the data folder takes no lock at all (a folder
// at its owner file, the folder read-only), or where the locks fail at one start and not the other
// (an I/O error once, flock at one start only, lost link replies, a read-only folder that becomes
// writable, another pid namespace), which leave one instance; and a start whose lock errors last,
// which says so and starts nothing. Faults come from a preloaded library, after the sanitiser's
// runtime in a sanitised build.

#include "base/atomic_file.h"
#include "base/fd_io.h"
#include "base/local_socket.h"
#include "base/process_runner.h"
#include "support/pulse_server.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTest>

#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace kh {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kApp = std::string(KH_BINARY_DIR) + "/src/app/kestreliahost-app";

// CPU time (user + system) the process has used so far.
std::chrono::milliseconds cpuTime(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    const auto close = text.rfind(')');
    if (close == std::string::npos) return std::chrono::milliseconds(-1);
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long long utime = 0;
    long long stime = 0;
    for (int i = 3; fields >> field; ++i) {  // field 3 is the state
        if (i == 14) utime = std::stoll(field);
        if (i == 15) {
            stime = std::stoll(field);
            break;
        }
    }
    const long tick = ::sysconf(_SC_CLK_TCK);
    return std::chrono::milliseconds((utime + stime) * 1000 / tick);
}

std::size_t openDescriptors(pid_t pid) {
    std::error_code ec;
    std::size_t n = 0;
    for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end;
         it.increment(ec))
        ++n;
    return n;
}

// Sends one request and half-closes; what comes back before the server closes (or the wait ends).
std::optional<std::string> ask(const std::string& path, const std::string& request) {
    LocalConnection c = connectLocalSocket(path, 5s);
    if (!c.ok()) return std::nullopt;
    UniqueFd fd(c.fd);
    if (sendAllLocal(fd.get(), request, 5s) != static_cast<long>(request.size())) return std::nullopt;
    shutdownSending(fd.get());
    const LocalReply reply = receiveLocalLine(fd.get(), 1 << 16);
    if (reply.failure != LocalReply::Failure::none) return std::nullopt;
    return reply.bytes;
}

class InstancePressureTest : public ::testing::Test {
protected:
    test::TempHome home;
};

struct FloodCase {
    const char* name;
    std::string path;
    std::string request;  // what a real client sends once the flood is over
    std::string answer;   // found in what the server sends back ("" when it only reads and closes)
};

// Each listening socket in turn takes 1,000 connections that send nothing, while the process may
// hold at most 512 descriptors (about 60 are its own at rest); the log says how many were dropped
// in a line a second, not one line each.
TEST_F(InstancePressureTest, AFloodOfSilentConnectionsOnEachSocketLeavesTheProcessServing) {
    rlimit mine{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &mine), 0);
    if (mine.rlim_max < 4096) GTEST_SKIP() << "this process may not hold enough descriptors";
    rlimit raised = mine;
    raised.rlim_cur = mine.rlim_max;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &raised), 0);

    const fs::path runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string instanceSocket = (runtime / "KestreliaHost" / "instance.sock").string();
    const std::string hookSocket = home.file("hook.sock").string();
    const std::string benchSocket = home.file("bench.sock").string();
    const std::string codexSocket = home.file("codex.sock").string();
    fs::create_directories(home.file(".codex"));  // the Codex approval socket needs Codex's folder
    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    env.insert("KESTRELIA_HOOK_SOCKET", QString::fromStdString(hookSocket));
    env.insert("KESTRELIA_BENCH_SOCKET", QString::fromStdString(benchSocket));
    env.insert("KESTRELIA_CODEX_SOCKET", QString::fromStdString(codexSocket));
    env.insert("LANG", "C.UTF-8");
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::MergedChannels);
    // The shell lowers the limit and becomes the application (same process id).
    app.start("/bin/sh",
              {"-c", "ulimit -n 512 && exec \"$0\" --ui-test-headless", QString::fromStdString(kApp)});
    ASSERT_TRUE(app.waitForStarted(10000));
    const pid_t pid = static_cast<pid_t>(app.processId());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return LocalSocketIdentity::of(instanceSocket).valid &&
                   LocalSocketIdentity::of(hookSocket).valid && LocalSocketIdentity::of(benchSocket).valid &&
                   LocalSocketIdentity::of(codexSocket).valid;
        },
        90000))
        << app.readAll().toStdString();
    QTest::qWait(2000);  // past the start's own work
    const std::size_t atRest = openDescriptors(pid);

    const std::vector<FloodCase> table = {
        {"instance socket", instanceSocket, "activate\n", "ok"},
        {"hook socket", hookSocket, "not a hook event", ""},
        {"benchmark socket", benchSocket, R"({"engine":"local"})", "invalid json"},
        {"Codex approval socket", codexSocket,
         R"({"hook_schema":2,"session_id":"after-flood","event":"UserPromptSubmit","prompt":"p"})"
         "\n",
         ""},
    };
    const fs::path logFile = home.file(".local/state/KestreliaHost/kestrelia.log");
    // Lines saying how many connections a server dropped for want of read slots, by its tag.
    const auto dropLines = [&](const std::string& tag) {
        std::size_t n = 0;
        std::istringstream log(readWholeFile(logFile).value_or(""));
        for (std::string line; std::getline(log, line);)
            if (line.find(tag + " All read slots busy; dropped ") != std::string::npos) ++n;
        return n;
    };
    const auto floodsBegan = std::chrono::steady_clock::now();
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        std::vector<UniqueFd> flood;
        std::size_t most = 0;
        const auto cpuBefore = cpuTime(pid);
        // Connecting goes on for up to 6 s: a connection waits briefly for room in the queue, so
        // as many get in as the server takes off it.
        const auto started = std::chrono::steady_clock::now();
        for (int i = 0; flood.size() < 1000 && std::chrono::steady_clock::now() - started < 6s; ++i) {
            LocalConnection conn = connectLocalSocket(c.path, 20ms);
            if (conn.ok()) flood.emplace_back(conn.fd);
            if (i % 25 == 0) most = std::max(most, openDescriptors(pid));
        }
        const auto held = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - held < 4s) {
            most = std::max(most, openDescriptors(pid));
            QTest::qWait(100);
        }
        const auto cpu = cpuTime(pid) - cpuBefore;
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - floodsBegan)
                .count();
        ASSERT_EQ(app.state(), QProcess::Running) << app.readAll().toStdString();
        // Accepting and dropping a thousand connections costs a few tens of milliseconds; spinning
        // on a listener that cannot accept would use a core for seconds.
        EXPECT_LT(cpu, 1500ms) << "CPU time during the flood";
        EXPECT_LT(most, 512u);
        // The servers that push out idle readers count the drops: a line a second at most, not one
        // per connection.
        for (const char* tag : {"[HookSocket]", "[CodexApproval]"})
            EXPECT_LE(dropLines(tag), static_cast<std::size_t>(seconds) + 2) << tag;
        std::printf("[flood] %s: %zu of 1000 connected, descriptors at rest %zu, at most %zu, CPU %lld ms\n",
                    c.name, flood.size(), atRest, most, static_cast<long long>(cpu.count()));
        flood.clear();
        // Served again: the answer comes, or the server reads the request and closes.
        std::optional<std::string> reply;
        for (int attempt = 0; attempt < 30 && !reply; ++attempt) {
            reply = ask(c.path, c.request);
            if (!reply) QTest::qWait(500);
        }
        ASSERT_TRUE(reply.has_value());
        EXPECT_NE(reply->find(c.answer), std::string::npos) << *reply;
    }
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    ASSERT_TRUE(app.waitForFinished(30000));
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0) << app.readAll().toStdString();
    // A normal quit takes every socket file with it.
    for (const auto& path : {instanceSocket, hookSocket, benchSocket})
        EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << path;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &mine), 0);
}

struct SessionCase {
    const char* name;
    bool firstRuntime;   // the first start has a runtime folder
    bool secondRuntime;  // the second start has one, other than the first's
    bool oddHome;        // the home folder's name is not UTF-8
};

// A second start in another session on the same data folder, or with no runtime folder at all,
// brings the running instance forward and ends; the running one's data folders are private.
TEST_F(InstancePressureTest, ASecondStartOnTheSameDataFolderLeavesOneInstance) {
    const std::vector<SessionCase> table = {
        {"another session's runtime folder", true, true, false},
        {"no runtime folder", false, false, false},
        {"no runtime folder, home not UTF-8", false, false, true},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        test::TempDir root;
        const fs::path homeDir = root.path() / (c.oddHome ? "h\xff" : "h");
        for (const char* sub : {"", ".local/share/KestreliaHost/audio", "run1", "run2"})
            fs::create_directories(homeDir / sub);
        // Made wide earlier, as by a default umask: set back at start.
        ::chmod((homeDir / ".local/share/KestreliaHost").c_str(), 0755);
        ::chmod((homeDir / ".local/share/KestreliaHost/audio").c_str(), 0755);
        for (const char* run : {"run1", "run2"})
            ::chmod((homeDir / run).c_str(), 0700);
        ProcessOptions options;
        options.timeout = 90s;
        options.environment = {{"HOME", homeDir.string()},
                               {"XDG_CONFIG_HOME", std::nullopt},
                               {"XDG_DATA_HOME", std::nullopt},
                               {"XDG_STATE_HOME", std::nullopt},
                               {"XDG_CACHE_HOME", std::nullopt},
                               {"XDG_RUNTIME_DIR", std::nullopt},
                               {"DISPLAY", std::nullopt},
                               {"WAYLAND_DISPLAY", std::nullopt},
                               {"QT_QPA_PLATFORM", std::nullopt},
                               {"KESTRELIA_HOOK_SOCKET", (root.path() / "hook.sock").string()},
                               {"KESTRELIA_BENCH_SOCKET", (root.path() / "bench.sock").string()},
                               {"LANG", "C.UTF-8"}};
        ProcessOptions first = options;
        if (c.firstRuntime) first.environment["XDG_RUNTIME_DIR"] = (homeDir / "run1").string();
        ProcessOptions second = options;
        second.timeout = 30s;
        if (c.secondRuntime) second.environment["XDG_RUNTIME_DIR"] = (homeDir / "run2").string();
        // Each start's hook socket path is its own, so the second one's ending is the instance rule.
        second.environment["KESTRELIA_HOOK_SOCKET"] = (root.path() / "hook2.sock").string();
        second.environment["KESTRELIA_BENCH_SOCKET"] = (root.path() / "bench2.sock").string();

        const fs::path socket = (c.firstRuntime ? homeDir / "run1" : homeDir / ".cache") / "KestreliaHost" /
                                (c.firstRuntime ? "instance.sock" : "instance/instance.sock");
        auto running = std::async(std::launch::async, [&] {
            return runProcess({kApp, "--ui-test-headless"}, first);
        });
        for (int i = 0; i < 1200 && !LocalSocketIdentity::of(socket.string()).valid; ++i)
            std::this_thread::sleep_for(50ms);
        ASSERT_TRUE(LocalSocketIdentity::of(socket.string()).valid) << socket;

        const ProcessResult again = runProcess({kApp, "--ui-test-headless"}, second);
        EXPECT_EQ(again.exitCode, 0) << again.err;
        EXPECT_NE(again.err.find("already running"), std::string::npos) << again.err << again.out;

        for (const char* folder : {".local/share/KestreliaHost", ".local/share/KestreliaHost/audio",
                                   ".local/share/KestreliaHost/models"}) {
            struct stat st {};
            ASSERT_EQ(::stat((homeDir / folder).c_str(), &st), 0) << folder;
            EXPECT_EQ(st.st_mode & 07777, 0700u) << folder;
        }

        // The first ends the ordinary way, as at logout: its process is the one at its socket.
        {
            LocalConnection c = connectLocalSocket(socket.string(), 5s);
            ASSERT_TRUE(c.ok());
            ucred peer{};
            socklen_t len = sizeof peer;
            ASSERT_EQ(::getsockopt(c.fd, SOL_SOCKET, SO_PEERCRED, &peer, &len), 0);
            ::close(c.fd);
            ASSERT_EQ(::kill(peer.pid, SIGTERM), 0);
        }
        const ProcessResult ended = running.get();
        EXPECT_EQ(ended.exitCode, 0) << ended.err;
        const auto log = readWholeFile(homeDir / ".local/state/KestreliaHost/kestrelia.log");
        ASSERT_TRUE(log.has_value());
        EXPECT_NE(log->find("[instance] a second start asked to show the window"), std::string::npos) << *log;
        EXPECT_EQ(log->find("running without"), std::string::npos) << *log;
        EXPECT_FALSE(fs::exists(fs::symlink_status(socket)));
        EXPECT_FALSE(fs::exists(fs::symlink_status(root.path() / "bench.sock")));  // gone with the quit
    }
}

// A library for LD_PRELOAD that gives the lock's system calls the faults a file system gives, as
// its environment asks: KH_SHIM_NO_FLOCK makes flock answer ENOLCK (NFS without its lock daemon);
// KH_SHIM_LINK_SUFFIX names the links concerned (made at a path ending so), of which the first
// KH_SHIM_LINK_EIO fail with EIO without linking, and with KH_SHIM_LOST_LINK_REPLY every one is
// made and reports EEXIST (its NFS reply lost, the retransmission refused).
bool buildLockShim(const fs::path& shim) {
    const fs::path source = shim.parent_path() / "lock-faults.c";
    std::ofstream(source) << R"(#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
int flock(int fd, int op) {
    static int (*real)(int, int);
    if (getenv("KH_SHIM_NO_FLOCK")) { errno = ENOLCK; return -1; }
    if (!real) real = (int (*)(int, int))dlsym(RTLD_NEXT, "flock");
    return real(fd, op);
}
static int concerned(const char* path) {
    const char* suffix = getenv("KH_SHIM_LINK_SUFFIX");
    if (!suffix || !*suffix) return 0;
    size_t n = strlen(path), m = strlen(suffix);
    return n >= m && strcmp(path + n - m, suffix) == 0;
}
int link(const char* from, const char* to) {
    static int (*real)(const char*, const char*);
    static long failed;
    if (!real) real = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "link");
    if (concerned(to)) {
        const char* eio = getenv("KH_SHIM_LINK_EIO");
        if (eio && failed < atol(eio)) { ++failed; errno = EIO; return -1; }
        if (getenv("KH_SHIM_LOST_LINK_REPLY")) {
            if (real(from, to) == 0) errno = EEXIST;
            return -1;
        }
    }
    return real(from, to);
}
)";
    const auto cc = findExecutable("cc");
    if (!cc) return false;
    const ProcessResult built =
        runProcess({*cc, "-shared", "-fPIC", "-o", shim.string(), source.string(), "-ldl"});
    EXPECT_EQ(built.exitCode, 0) << built.err;
    return built.exitCode == 0;
}

// What LD_PRELOAD holds to load `shim` into the application: in a sanitised build the sanitiser's
// runtime has to come first in the list of libraries, so it is named before the shim.
std::string preloading(const fs::path& shim) {
#if defined(__SANITIZE_ADDRESS__)
    const auto cc = findExecutable("cc");
    if (cc) {
        const ProcessResult runtime = runProcess({*cc, "-print-file-name=libasan.so"});
        std::string path = runtime.out.substr(0, runtime.out.find('\n'));
        if (runtime.exitCode == 0 && path.starts_with('/')) return path + " " + shim.string();
    }
    ADD_FAILURE() << "the sanitiser's runtime was not found";
#endif
    return shim.string();
}

// The faults one start's lock calls meet, as the shim's environment.
struct LockShim {
    bool noFlock = false;
    std::string linkSuffix;
    int linkEio = 0;
    bool lostLinkReply = false;
};

void applyShim(ProcessOptions& options, const fs::path& shim, const LockShim& faults) {
    options.environment["LD_PRELOAD"] = preloading(shim);
    if (faults.noFlock) options.environment["KH_SHIM_NO_FLOCK"] = "1";
    if (!faults.linkSuffix.empty()) options.environment["KH_SHIM_LINK_SUFFIX"] = faults.linkSuffix;
    if (faults.linkEio > 0) options.environment["KH_SHIM_LINK_EIO"] = std::to_string(faults.linkEio);
    if (faults.lostLinkReply) options.environment["KH_SHIM_LOST_LINK_REPLY"] = "1";
}

struct UnlockableCase {
    const char* name;
    bool failingFlock;  // flock answers ENOLCK, as on NFS without its lock daemon
    bool linkedLocks;   // both starts' instance.lock files and the data folder's are links
    bool linkedSocket;  // the first start's instance.sock is a link too
};

// Where flock cannot be had or the lock files are links (never followed), a second start on the
// same data folder, from another session, still finds the first and gives way to it, and the
// toggle command reaches the first from either session.
TEST_F(InstancePressureTest, ASecondStartGivesWayWhereTheLockFilesCannotBeLocked) {
    const std::vector<UnlockableCase> table = {
        {"flock answers ENOLCK", true, false, false},
        {"the lock files are links", false, true, false},
        {"the lock files and the socket are links", false, true, true},
    };
    test::TempDir tools;
    const fs::path shim = tools.path() / "lock-faults.so";
    ASSERT_TRUE(buildLockShim(shim));
    const std::string kCommand = std::string(KH_BINARY_DIR) + "/src/app/kestreliahost";
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        test::TempDir root;
        const fs::path homeDir = root.path() / "h";
        const fs::path data = homeDir / ".local/share/KestreliaHost";
        for (const fs::path& folder : {data, homeDir / "run1/KestreliaHost", homeDir / "run2/KestreliaHost"})
            fs::create_directories(folder);
        for (const char* run : {"run1", "run2", "run1/KestreliaHost", "run2/KestreliaHost"})
            ::chmod((homeDir / run).c_str(), 0700);
        const fs::path victim = root.path() / "not-a-lock";
        std::ofstream(victim) << "someone else's file";
        if (c.linkedLocks)
            for (const fs::path& lock : {data / "instance.lock", homeDir / "run1/KestreliaHost/instance.lock",
                                         homeDir / "run2/KestreliaHost/instance.lock"})
                fs::create_symlink(victim, lock);
        const fs::path socket = homeDir / "run1/KestreliaHost/instance.sock";
        if (c.linkedSocket) fs::create_symlink(root.path() / "elsewhere.sock", socket);

        ProcessOptions options;
        options.timeout = 90s;
        options.environment = {{"HOME", homeDir.string()},
                               {"XDG_CONFIG_HOME", std::nullopt},
                               {"XDG_DATA_HOME", std::nullopt},
                               {"XDG_STATE_HOME", std::nullopt},
                               {"XDG_CACHE_HOME", std::nullopt},
                               {"XDG_RUNTIME_DIR", (homeDir / "run1").string()},
                               {"DISPLAY", std::nullopt},
                               {"WAYLAND_DISPLAY", std::nullopt},
                               {"QT_QPA_PLATFORM", std::nullopt},
                               {"KESTRELIA_HOOK_SOCKET", (root.path() / "hook.sock").string()},
                               {"KESTRELIA_BENCH_SOCKET", (root.path() / "bench.sock").string()},
                               {"LANG", "C.UTF-8"}};
        if (c.failingFlock) applyShim(options, shim, {.noFlock = true});
        ProcessOptions second = options;
        second.timeout = 30s;
        second.environment["XDG_RUNTIME_DIR"] = (homeDir / "run2").string();
        second.environment["KESTRELIA_HOOK_SOCKET"] = (root.path() / "hook2.sock").string();
        second.environment["KESTRELIA_BENCH_SOCKET"] = (root.path() / "bench2.sock").string();

        auto running = std::async(std::launch::async, [&] {
            return runProcess({kApp, "--ui-test-headless"}, options);
        });
        for (int i = 0; i < 1200 && !LocalSocketIdentity::of(socket.string()).valid; ++i)
            std::this_thread::sleep_for(50ms);
        ASSERT_TRUE(LocalSocketIdentity::of(socket.string()).valid) << socket;

        const ProcessResult again = runProcess({kApp, "--ui-test-headless"}, second);
        EXPECT_FALSE(again.timedOut) << "the second start ran beside the first";
        EXPECT_EQ(again.exitCode, 0) << again.err;
        EXPECT_NE(again.err.find("already running"), std::string::npos) << again.err << again.out;
        // The toggle command reaches the first from its own session and from the other one.
        for (const ProcessOptions* from : {&options, &second}) {
            ProcessOptions command = *from;
            command.timeout = 20s;
            const ProcessResult toggled = runProcess({kCommand, "--toggle-recording"}, command);
            EXPECT_EQ(toggled.exitCode, 0) << toggled.err;
        }

        {
            LocalConnection conn = connectLocalSocket(socket.string(), 5s);
            ASSERT_TRUE(conn.ok());
            ucred peer{};
            socklen_t len = sizeof peer;
            ASSERT_EQ(::getsockopt(conn.fd, SOL_SOCKET, SO_PEERCRED, &peer, &len), 0);
            ::close(conn.fd);
            ASSERT_EQ(::kill(peer.pid, SIGTERM), 0);
        }
        const ProcessResult ended = running.get();
        EXPECT_EQ(ended.exitCode, 0) << ended.err;
        const auto log = readWholeFile(homeDir / ".local/state/KestreliaHost/kestrelia.log");
        ASSERT_TRUE(log.has_value());
        EXPECT_NE(log->find("[instance] a second start asked to show the window"), std::string::npos) << *log;
        EXPECT_EQ(log->find("running without"), std::string::npos) << *log;
        // What the links name was never written, and no lock is left behind.
        std::ifstream in(victim);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "someone else's file");
        EXPECT_FALSE(fs::exists(fs::symlink_status(data / "instance.lock.owner")));
    }
}

// Makes a folder read-only for this process for its span, even as root: a read-only bind mount of
// it over itself; else (no mounts here) the immutable attribute; else, not as root, its mode.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const fs::path& folder) : folder_(folder) {
        if (::geteuid() != 0) {
            ok_ = ::chmod(folder.c_str(), 0500) == 0;
            how_ = How::mode;
            return;
        }
        if (runProcess({"/bin/mount", "--bind", folder.string(), folder.string()}).exitCode == 0) {
            how_ = How::mount;
            ok_ = runProcess({"/bin/mount", "-o", "remount,bind,ro", folder.string()}).exitCode == 0;
            return;
        }
        const auto chattr = findExecutable("chattr");
        if (chattr && runProcess({*chattr, "+i", folder.string()}).exitCode == 0) {
            how_ = How::attribute;
            ok_ = true;
        }
    }
    ~ReadOnlyFolder() {
        switch (how_) {
            case How::mount:
                runProcess({"/bin/umount", folder_.string()});
                break;
            case How::attribute:
                runProcess({*findExecutable("chattr"), "-i", folder_.string()});
                break;
            case How::mode:
                ::chmod(folder_.c_str(), 0700);
                break;
            case How::none:
                break;
        }
    }
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;
    bool ok() const { return ok_; }

private:
    enum class How { none, mount, attribute, mode };
    fs::path folder_;
    How how_ = How::none;
    bool ok_ = false;
};

struct NoLockCase {
    const char* name;
    bool folderAtOwnerFile;  // flock answers ENOLCK and a folder stands where the owner file goes
    bool readOnlyData;       // the data folder cannot be written at all
};

// Where no lock can be had in the data folder at all, a second start from another session still
// finds the first (through the lock that stands in for the data folder's, in the cache folder) and
// gives way to it; the toggle command reaches the first from either session.
TEST_F(InstancePressureTest, ASecondStartGivesWayWhereTheDataFolderTakesNoLock) {
    const std::vector<NoLockCase> table = {
        {"a folder at the owner file", true, false},
        {"a read-only data folder", false, true},
    };
    test::TempDir tools;
    const fs::path shim = tools.path() / "lock-faults.so";
    ASSERT_TRUE(buildLockShim(shim));
    const std::string kCommand = std::string(KH_BINARY_DIR) + "/src/app/kestreliahost";
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        test::TempDir root;
        const fs::path homeDir = root.path() / "h";
        const fs::path data = homeDir / ".local/share/KestreliaHost";
        for (const fs::path& folder : {data / "audio", data / "models", homeDir / "run1/KestreliaHost",
                                       homeDir / "run2/KestreliaHost"})
            fs::create_directories(folder);
        for (const char* run : {"run1", "run2", "run1/KestreliaHost", "run2/KestreliaHost"})
            ::chmod((homeDir / run).c_str(), 0700);
        ::chmod(data.c_str(), 0700);
        if (c.folderAtOwnerFile) fs::create_directory(data / "instance.lock.owner");
        std::optional<ReadOnlyFolder> readOnly;
        if (c.readOnlyData) {
            readOnly.emplace(data);
            ASSERT_TRUE(readOnly->ok()) << "the data folder could not be made read-only";
        }
        const fs::path socket = homeDir / "run1/KestreliaHost/instance.sock";

        ProcessOptions options;
        options.timeout = 90s;
        options.environment = {{"HOME", homeDir.string()},
                               {"XDG_CONFIG_HOME", std::nullopt},
                               {"XDG_DATA_HOME", std::nullopt},
                               {"XDG_STATE_HOME", std::nullopt},
                               {"XDG_CACHE_HOME", std::nullopt},
                               {"XDG_RUNTIME_DIR", (homeDir / "run1").string()},
                               {"DISPLAY", std::nullopt},
                               {"WAYLAND_DISPLAY", std::nullopt},
                               {"QT_QPA_PLATFORM", std::nullopt},
                               {"KESTRELIA_HOOK_SOCKET", (root.path() / "hook.sock").string()},
                               {"KESTRELIA_BENCH_SOCKET", (root.path() / "bench.sock").string()},
                               {"LANG", "C.UTF-8"}};
        if (c.folderAtOwnerFile) applyShim(options, shim, {.noFlock = true});
        ProcessOptions second = options;
        second.timeout = 30s;
        second.environment["XDG_RUNTIME_DIR"] = (homeDir / "run2").string();
        second.environment["KESTRELIA_HOOK_SOCKET"] = (root.path() / "hook2.sock").string();
        second.environment["KESTRELIA_BENCH_SOCKET"] = (root.path() / "bench2.sock").string();

        auto running = std::async(std::launch::async, [&] {
            return runProcess({kApp, "--ui-test-headless"}, options);
        });
        for (int i = 0; i < 1200 && !LocalSocketIdentity::of(socket.string()).valid; ++i)
            std::this_thread::sleep_for(50ms);
        ASSERT_TRUE(LocalSocketIdentity::of(socket.string()).valid) << socket;

        const ProcessResult again = runProcess({kApp, "--ui-test-headless"}, second);
        EXPECT_FALSE(again.timedOut) << "the second start ran beside the first";
        EXPECT_EQ(again.exitCode, 0) << again.err;
        EXPECT_NE(again.err.find("already running"), std::string::npos) << again.err << again.out;
        for (const ProcessOptions* from : {&options, &second}) {
            ProcessOptions command = *from;
            command.timeout = 20s;
            const ProcessResult toggled = runProcess({kCommand, "--toggle-recording"}, command);
            EXPECT_EQ(toggled.exitCode, 0) << toggled.err;
        }

        {
            LocalConnection conn = connectLocalSocket(socket.string(), 5s);
            ASSERT_TRUE(conn.ok());
            ucred peer{};
            socklen_t len = sizeof peer;
            ASSERT_EQ(::getsockopt(conn.fd, SOL_SOCKET, SO_PEERCRED, &peer, &len), 0);
            ::close(conn.fd);
            ASSERT_EQ(::kill(peer.pid, SIGTERM), 0);
        }
        const ProcessResult ended = running.get();
        EXPECT_EQ(ended.exitCode, 0) << ended.err;
        const auto log = readWholeFile(homeDir / ".local/state/KestreliaHost/kestrelia.log");
        ASSERT_TRUE(log.has_value());
        EXPECT_NE(log->find("stands in for the data folder's lock"), std::string::npos) << *log;
        EXPECT_NE(log->find("[instance] a second start asked to show the window"), std::string::npos) << *log;
        EXPECT_EQ(log->find("running without"), std::string::npos) << *log;
    }
}

// The environment of one start in a temporary home `homeDir`, in the session whose runtime folder is
// `homeDir`/`run` and with sockets of its own under `root`.
ProcessOptions startIn(const fs::path& root, const fs::path& homeDir, const std::string& run) {
    ProcessOptions options;
    options.timeout = 90s;
    options.environment = {{"HOME", homeDir.string()},
                           {"XDG_CONFIG_HOME", std::nullopt},
                           {"XDG_DATA_HOME", std::nullopt},
                           {"XDG_STATE_HOME", std::nullopt},
                           {"XDG_CACHE_HOME", std::nullopt},
                           {"XDG_RUNTIME_DIR", (homeDir / run).string()},
                           {"DISPLAY", std::nullopt},
                           {"WAYLAND_DISPLAY", std::nullopt},
                           {"QT_QPA_PLATFORM", std::nullopt},
                           {"KESTRELIA_HOOK_SOCKET", (root / ("hook-" + run + ".sock")).string()},
                           {"KESTRELIA_BENCH_SOCKET", (root / ("bench-" + run + ".sock")).string()},
                           {"LANG", "C.UTF-8"}};
    return options;
}

// Ends the instance listening at `socket` the ordinary way (as at logout): its process is the one
// at its socket.
void endInstanceAt(const fs::path& socket) {
    LocalConnection conn = connectLocalSocket(socket.string(), 5s);
    ASSERT_TRUE(conn.ok());
    ucred peer{};
    socklen_t len = sizeof peer;
    ASSERT_EQ(::getsockopt(conn.fd, SOL_SOCKET, SO_PEERCRED, &peer, &len), 0);
    ::close(conn.fd);
    ASSERT_EQ(::kill(peer.pid, SIGTERM), 0);
}

struct FailingLockCase {
    const char* name;
    LockShim first;
    LockShim second;
    bool readOnlyAtFirst = false;      // the data folder is read-only while the first starts, then not
    bool firstInPidNamespace = false;  // the first runs in a pid namespace of its own
};

// However the instance locks fail, at one start and not the other, a second start from another
// session on the same data folder finds the first, says so and ends: an owner file's create that
// fails once with EIO, flock answering ENOLCK at one start only (either one), every link's reply
// lost, the data folder read-only at the first start and writable at the second, and the first in
// another pid namespace (its owner line's process id means nothing in the second's /proc).
TEST_F(InstancePressureTest, ASecondStartGivesWayHoweverTheLocksFail) {
    const std::string dataOwner = ".local/share/KestreliaHost/instance.lock.owner";
    const std::vector<FailingLockCase> table = {
        {"an owner file's create fails once with EIO",
         {.noFlock = true},
         {.noFlock = true, .linkSuffix = dataOwner, .linkEio = 1}},
        {"flock answers ENOLCK at the second start only", {}, {.noFlock = true}},
        {"flock answers ENOLCK at the first start only", {.noFlock = true}, {}},
        {"every link's reply is lost",
         {.noFlock = true, .linkSuffix = ".owner", .lostLinkReply = true},
         {.noFlock = true, .linkSuffix = ".owner", .lostLinkReply = true}},
        {"the data folder is read-only at the first start only", {}, {}, true},
        {"the first runs in a pid namespace of its own", {.noFlock = true}, {.noFlock = true}, false, true},
    };
    test::TempDir tools;
    const fs::path shim = tools.path() / "lock-faults.so";
    ASSERT_TRUE(buildLockShim(shim));
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        if (c.firstInPidNamespace && ::geteuid() != 0) {
            ADD_FAILURE() << "a pid namespace of its own needs root here";
            continue;
        }
        test::TempDir root;
        const fs::path homeDir = root.path() / "h";
        const fs::path data = homeDir / ".local/share/KestreliaHost";
        for (const fs::path& folder : {data / "audio", data / "models", homeDir / "run1/KestreliaHost",
                                       homeDir / "run2/KestreliaHost"})
            fs::create_directories(folder);
        for (const char* folder :
             {"run1", "run2", "run1/KestreliaHost", "run2/KestreliaHost", ".local/share/KestreliaHost"})
            ::chmod((homeDir / folder).c_str(), 0700);
        std::optional<ReadOnlyFolder> readOnly;
        if (c.readOnlyAtFirst) {
            readOnly.emplace(data);
            ASSERT_TRUE(readOnly->ok()) << "the data folder could not be made read-only";
        }
        ProcessOptions first = startIn(root.path(), homeDir, "run1");
        ProcessOptions second = startIn(root.path(), homeDir, "run2");
        second.timeout = 30s;
        applyShim(first, shim, c.first);
        applyShim(second, shim, c.second);
        std::vector<std::string> firstCommand = {kApp, "--ui-test-headless"};
        // A shell is the namespace's first process, as a sandbox's own init would be, and the
        // application the second. Only the application gets the preloaded libraries (in a sanitised
        // build the sanitiser's leak check cannot run in the namespace's first process).
        if (c.firstInPidNamespace) {
            first.environment["KH_APP_PRELOAD"] = first.environment["LD_PRELOAD"];
            first.environment["LD_PRELOAD"] = std::nullopt;
            firstCommand = {"/usr/bin/unshare",
                            "--pid",
                            "--fork",
                            "--mount-proc",
                            "/bin/sh",
                            "-c",
                            "LD_PRELOAD=\"$KH_APP_PRELOAD\" \"$0\" --ui-test-headless & wait $!",
                            kApp};
        }

        const fs::path socket = homeDir / "run1/KestreliaHost/instance.sock";
        auto running = std::async(std::launch::async, [&] { return runProcess(firstCommand, first); });
        for (int i = 0; i < 1200 && !LocalSocketIdentity::of(socket.string()).valid; ++i) {
            if (running.wait_for(50ms) == std::future_status::ready) break;
        }
        if (!LocalSocketIdentity::of(socket.string()).valid) {
            const ProcessResult ended = running.get();
            ADD_FAILURE() << "the first start did not come up: " << ended.err;
            continue;
        }
        readOnly.reset();  // writable again, as a network home that came back

        const ProcessResult again = runProcess({kApp, "--ui-test-headless"}, second);
        EXPECT_FALSE(again.timedOut) << "the second start ran beside the first";
        EXPECT_EQ(again.exitCode, 0) << again.err;
        EXPECT_NE(again.err.find("already running"), std::string::npos) << again.err << again.out;

        endInstanceAt(socket);
        const ProcessResult ended = running.get();
        EXPECT_EQ(ended.exitCode, 0) << ended.err;
        const auto log = readWholeFile(homeDir / ".local/state/KestreliaHost/kestrelia.log");
        ASSERT_TRUE(log.has_value());
        EXPECT_NE(log->find("[instance] a second start asked to show the window"), std::string::npos) << *log;
        EXPECT_EQ(log->find("running without"), std::string::npos) << *log;
        // Neither start left a lock behind.
        for (const fs::path& lock :
             {data / "instance.lock.owner", homeDir / "run1/KestreliaHost/instance.lock.owner"})
            EXPECT_FALSE(fs::exists(fs::symlink_status(lock))) << lock;
    }
}

// A lock error that lasts (every link at the data folder's owner file answers EIO, where flock
// cannot be had) is no "another instance": the start says it cannot take the lock and why, ends
// with status 1 and starts nothing; once the folder answers, a start runs.
TEST_F(InstancePressureTest, AStartWhoseLockErrorsLastSaysSoAndStartsNothing) {
    test::TempDir tools;
    const fs::path shim = tools.path() / "lock-faults.so";
    ASSERT_TRUE(buildLockShim(shim));
    test::TempDir root;
    const fs::path homeDir = root.path() / "h";
    for (const char* folder : {".local/share/KestreliaHost", "run1/KestreliaHost"})
        fs::create_directories(homeDir / folder);
    for (const char* folder : {"run1", "run1/KestreliaHost"})
        ::chmod((homeDir / folder).c_str(), 0700);
    ProcessOptions options = startIn(root.path(), homeDir, "run1");
    options.timeout = 30s;
    ProcessOptions failing = options;
    applyShim(failing, shim,
              {.noFlock = true,
               .linkSuffix = ".local/share/KestreliaHost/instance.lock.owner",
               .linkEio = 1000000});
    const ProcessResult refused = runProcess({kApp, "--ui-test-headless"}, failing);
    EXPECT_FALSE(refused.timedOut) << "the start ran without knowing whether another instance runs";
    EXPECT_EQ(refused.exitCode, 1) << refused.err;
    EXPECT_NE(refused.err.find("cannot take the instance lock"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("Input/output error"), std::string::npos) << refused.err;
    EXPECT_EQ(refused.err.find("already running"), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(fs::symlink_status(homeDir / "run1/KestreliaHost/instance.sock")));

    const fs::path socket = homeDir / "run1/KestreliaHost/instance.sock";
    options.timeout = 90s;
    auto running = std::async(std::launch::async, [&] {
        return runProcess({kApp, "--ui-test-headless"}, options);
    });
    for (int i = 0; i < 1200 && !LocalSocketIdentity::of(socket.string()).valid; ++i)
        std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(LocalSocketIdentity::of(socket.string()).valid) << socket;
    endInstanceAt(socket);
    EXPECT_EQ(running.get().exitCode, 0);
}

// 1.5 s of a 440 Hz tone, 16 kHz mono 16-bit PCM: something for the microphone to hear.
void writeTone(const fs::path& file) {
    const std::uint32_t rate = 16000, samples = rate * 3 / 2, bytes = samples * 2;
    std::ofstream out(file, std::ios::binary);
    const auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    const auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    u32(36 + bytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(rate);
    u32(rate * 2);
    u16(2);
    u16(16);
    out.write("data", 4);
    u32(bytes);
    for (std::uint32_t i = 0; i < samples; ++i)
        u16(static_cast<std::uint16_t>(
            static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 440 * i / rate))));
}

// The records history.json holds (-1 when it cannot be read as a list).
int historyRecords(const fs::path& file) {
    const QJsonDocument doc =
        QJsonDocument::fromJson(QByteArray::fromStdString(readWholeFile(file).value_or("")));
    return doc.isArray() ? static_cast<int>(doc.array().size()) : -1;
}

// Where one start's flock works and the next one's answers ENOLCK, the second start gives way, and
// dictations started and stopped with the toggle command from either session (the tone played into
// a private sound server's microphone, recognised by the stand-in runtime) are each a record.
TEST_F(InstancePressureTest, EveryDictationIsARecordWhereTheSecondStartHasNoFlock) {
    if (!test::PulseServer::installed()) GTEST_SKIP() << "pulseaudio is not installed";
    test::PulseServer pulse;
    ASSERT_TRUE(pulse.ok()) << pulse.error();
    test::TempDir tools;
    const fs::path shim = tools.path() / "lock-faults.so";
    ASSERT_TRUE(buildLockShim(shim));
    const fs::path tone = tools.path() / "tone.wav";
    writeTone(tone);

    test::TempDir root;
    const fs::path homeDir = root.path() / "h";
    const fs::path data = homeDir / ".local/share/KestreliaHost";
    for (const fs::path& folder : {data, homeDir / ".config/KestreliaHost", homeDir / "run1/KestreliaHost",
                                   homeDir / "run2/KestreliaHost"})
        fs::create_directories(folder);
    for (const char* folder : {"run1", "run2", "run1/KestreliaHost", "run2/KestreliaHost"})
        ::chmod((homeDir / folder).c_str(), 0700);
    ProcessOptions slow;
    slow.timeout = 120s;
    const ProcessResult installed =
        runProcess({KH_STANDIN_MODELS_SCRIPT, (data / "models").string(), "我要三百五十个。"}, slow);
    ASSERT_TRUE(installed.ok()) << installed.err << installed.out;
    writeFileAtomically(
        homeDir / ".config/KestreliaHost/settings.json",
        "{\"hasCompletedFirstRunSetup\": true, \"asrEngine\": \"local\", \"hotkeyEnabled\": false}\n");

    const auto withSound = [&](ProcessOptions options) {
        options.environment["QT_QPA_PLATFORM"] = "offscreen";
        options.environment["KH_FUNASR_RUNTIME"] = KH_STANDIN_RUNTIME;
        for (const std::string& assignment : pulse.clientEnvironment()) {  // the whole environment
            const auto eq = assignment.find('=');
            if (assignment.starts_with("PULSE_"))
                options.environment[assignment.substr(0, eq)] = assignment.substr(eq + 1);
        }
        return options;
    };
    ProcessOptions first = withSound(startIn(root.path(), homeDir, "run1"));
    ProcessOptions second = withSound(startIn(root.path(), homeDir, "run2"));
    applyShim(second, shim, {.noFlock = true});

    const fs::path socket = homeDir / "run1/KestreliaHost/instance.sock";
    const fs::path logFile = homeDir / ".local/state/KestreliaHost/kestrelia.log";
    const auto log = [&] { return readWholeFile(logFile).value_or(""); };
    const auto count = [&](const std::string& what) {
        const std::string text = log();
        std::size_t n = 0;
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
            ++n;
        return n;
    };
    const auto waitFor = [](const std::function<bool()>& done, std::chrono::seconds bound) {
        const auto until = std::chrono::steady_clock::now() + bound;
        while (!done() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(100ms);
        return done();
    };
    auto running = std::async(std::launch::async, [&] { return runProcess({kApp}, first); });
    ASSERT_TRUE(waitFor([&] { return LocalSocketIdentity::of(socket.string()).valid; }, 90s)) << log();
    ASSERT_TRUE(waitFor([&] { return log().find("[ASR local] model refresh") != std::string::npos; }, 90s))
        << log();

    // The second start: it ends at once, or (were it to run beside the first) listens in its session.
    const fs::path secondSocket = homeDir / "run2/KestreliaHost/instance.sock";
    second.timeout = 90s;
    auto secondRun = std::async(std::launch::async, [&] { return runProcess({kApp}, second); });
    ASSERT_TRUE(waitFor(
        [&] {
            return secondRun.wait_for(0s) == std::future_status::ready ||
                   LocalSocketIdentity::of(secondSocket.string()).valid;
        },
        60s));

    // A dictation from each session: the toggle command, the tone, the toggle command, each run of
    // the command a new press (well past the 750 ms in which a held key's repeats come).
    const std::string kCommand = std::string(KH_BINARY_DIR) + "/src/app/kestreliahost";
    const auto press = [&](const ProcessOptions& command) {
        std::this_thread::sleep_for(1500ms);
        return runProcess({kCommand, "--toggle-recording"}, command).exitCode;
    };
    for (const ProcessOptions* from : {&first, &second}) {
        ProcessOptions command = *from;
        command.timeout = 20s;
        const std::size_t dictation = count("Recording started");
        ASSERT_EQ(press(command), 0);
        ASSERT_TRUE(waitFor([&] { return count("Recording started") == dictation + 1; }, 20s)) << log();
        ASSERT_EQ(pulse.play(tone.string()), true);
        ASSERT_EQ(press(command), 0);
        const int expected = static_cast<int>(dictation) + 1;
        EXPECT_TRUE(waitFor([&] { return historyRecords(data / "history.json") == expected; }, 30s))
            << historyRecords(data / "history.json") << "\n"
            << log();
    }
    if (LocalSocketIdentity::of(secondSocket.string()).valid) endInstanceAt(secondSocket);
    const ProcessResult again = secondRun.get();
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_NE(again.err.find("already running"), std::string::npos) << again.err << again.out;
    endInstanceAt(socket);
    EXPECT_EQ(running.get().exitCode, 0);
    EXPECT_EQ(historyRecords(data / "history.json"), 2);
}

}  // namespace
}  // namespace kh
