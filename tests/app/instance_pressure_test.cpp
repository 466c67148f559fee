// The application binary under pressure from outside, with a private HOME: a flood of same-user
// connections that send nothing on each of its listening sockets while its descriptor limit is
// lowered (the process stays up, does not spin, keeps its descriptors bounded and serves again),
// and second starts from another session on the same data folder, or without a runtime folder,
// or where the lock files cannot be locked, or where the data folder takes no lock at all (a folder
// at its owner file, the folder read-only), which leave one instance.

#include "base/atomic_file.h"
#include "base/fd_io.h"
#include "base/local_socket.h"
#include "base/process_runner.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QTest>

#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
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

// A library that makes flock answer ENOLCK, as on NFS without its lock daemon, for LD_PRELOAD.
bool buildNoFlockShim(const fs::path& shim) {
    const fs::path source = shim.parent_path() / "no-flock.c";
    std::ofstream(source) << "#include <errno.h>\n"
                             "int flock(int fd, int op) {\n"
                             "    (void)fd; (void)op;\n"
                             "    errno = ENOLCK;\n"
                             "    return -1;\n"
                             "}\n";
    const auto cc = findExecutable("cc");
    if (!cc) return false;
    const ProcessResult built = runProcess({*cc, "-shared", "-fPIC", "-o", shim.string(), source.string()});
    EXPECT_EQ(built.exitCode, 0) << built.err;
    return built.exitCode == 0;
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
    const fs::path shim = tools.path() / "no-flock.so";
    ASSERT_TRUE(buildNoFlockShim(shim));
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
        if (c.failingFlock) options.environment["LD_PRELOAD"] = shim.string();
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
    const fs::path shim = tools.path() / "no-flock.so";
    ASSERT_TRUE(buildNoFlockShim(shim));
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
        if (c.folderAtOwnerFile) options.environment["LD_PRELOAD"] = shim.string();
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

}  // namespace
}  // namespace kh
