// The /proc table against a real child process started for the test.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/process_runner.h"
#include "platform/linux/procfs_parse.h"
#include "platform/process_table.h"
#include "support/temp_home.h"
#include "support/wait_until.h"

namespace kh {
namespace {

namespace fs = std::filesystem;

// Opens `held.txt`, writes `ready`, then waits until `stop` exists.
constexpr const char* kChild = R"(
import os, sys, time
f = open("held.txt", "w")
open("ready", "w").close()
deadline = time.time() + 20
while not os.path.exists("stop") and time.time() < deadline:
    time.sleep(0.02)
)";

// Keeps one Python child alive for the length of each test. The child runs inside a blocking
// runProcess on worker_, while the test thread inspects it through the process table; files in
// dir_ carry the signals between the two.
class ProcTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto python = findExecutable("python3");
        ASSERT_TRUE(python.has_value());
        // The kernel reports resolved paths for a process's folder and open files, so the
        // comparisons need a path without symbolic links.
        dir_ = fs::canonical(tmp_.path());
        // Passed to the child as an extra argument that its script ignores; the test's own pid in
        // it keeps parallel runs from finding each other's child.
        marker_ = "kh-proc-test-" + std::to_string(getpid());
        worker_ = std::thread([this, py = *python] {
            ProcessOptions options;
            options.workingDirectory = dir_.string();
            // Longer than the script's own 20 second deadline, so a child that never sees "stop"
            // normally ends by itself first.
            options.timeout = std::chrono::seconds(30);
            result_ = runProcess({py, "-c", kChild, marker_}, options);
            // Set after result_ is stored, so a thread that sees done_ as true can read result_
            // without a race.
            done_ = true;
        });
        // Also stops waiting when the child has ended, so a failed start is reported at once with
        // its error output. The script opens held.txt before it writes "ready", so the file is
        // open by the time a test body runs.
        ASSERT_TRUE(
            test::waitUntil([&] { return fs::exists(dir_ / "ready") || done_; }, std::chrono::seconds(10)));
        ASSERT_FALSE(done_) << result_.err << result_.error;
    }
    void TearDown() override {
        std::ofstream(dir_ / "stop").close();
        // The join must come before the members go away, as the worker uses them and destroying a
        // joinable std::thread terminates the program. No thread exists if SetUp stopped early.
        if (worker_.joinable()) worker_.join();
    }

    std::optional<ProcessInfo> child(ProcessTable& table) {
        for (auto& p : table.list()) {
            if (std::find(p.argv.begin(), p.argv.end(), marker_) != p.argv.end()) return p;
        }
        return std::nullopt;
    }

    test::TempDir tmp_;
    fs::path dir_;
    std::string marker_;
    std::thread worker_;
    std::atomic<bool> done_{false};
    ProcessResult result_;
};

TEST_F(ProcTableTest, FindsTheChildWithArgvCwdOwnerAndStartTime) {
    auto table = makeProcessTable();
    const auto p = child(*table);
    ASSERT_TRUE(p.has_value());
    // The interpreter, "-c", the script text and the marker.
    EXPECT_EQ(p->argv.size(), 4u);
    EXPECT_EQ(p->argv[1], "-c");
    EXPECT_EQ(p->cwd, dir_.string());
    EXPECT_EQ(p->uid, getuid());
    EXPECT_GT(p->ppid, 0);
    EXPECT_FALSE(p->name.empty());
    // Started during this test: within a generous window around now.
    const auto now = static_cast<std::int64_t>(std::time(nullptr));
    EXPECT_LE(p->startTime, now + 2);
    EXPECT_GE(p->startTime, now - 120);

    const auto again = table->process(p->pid);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->argv, p->argv);

    // Other processes may share the interpreter's name, so the result is searched for the child's
    // pid and not compared as a whole.
    const auto byName = table->findByName(p->name);
    EXPECT_TRUE(
        std::any_of(byName.begin(), byName.end(), [&](const ProcessInfo& q) { return q.pid == p->pid; }));
}

TEST_F(ProcTableTest, ListsTheChildsOpenFile) {
    auto table = makeProcessTable();
    const auto p = child(*table);
    ASSERT_TRUE(p.has_value());
    const auto files = table->openFiles(p->pid);
    const std::string held = (dir_ / "held.txt").string();
    // Descriptors 0 to 2 are the standard streams, so a file the script opened itself must have a
    // higher one.
    EXPECT_TRUE(std::any_of(files.begin(), files.end(),
                            [&](const OpenFile& f) { return f.path == held && f.fd > 2; }));
}

TEST(ProcTable, UnknownPidsGiveNothing) {
    auto table = makeProcessTable();
    EXPECT_FALSE(table->process(0).has_value());
    EXPECT_FALSE(table->process(-5).has_value());
    // Above the highest pid Linux can hand out (4194304), so no running process can have it.
    EXPECT_FALSE(table->process(999'999'999).has_value());
    EXPECT_TRUE(table->openFiles(999'999'999).empty());
    EXPECT_TRUE(table->findByName("").empty());
}

TEST(ProcTable, SeesThisProcess) {
    auto table = makeProcessTable();
    const auto self = table->process(getpid());
    ASSERT_TRUE(self.has_value());
    EXPECT_EQ(self->ppid, getppid());
    EXPECT_EQ(self->cwd, fs::current_path().string());
}

// A folder laid out like /proc holding one process, written the way the kernel shows it.
void writeFakeProcess(const fs::path& root, int pid, const std::string& comm, std::uint64_t startTicks,
                      const std::string& argv0, const std::string& cwd) {
    const fs::path dir = root / std::to_string(pid);
    fs::create_directories(dir);
    std::string stat = std::to_string(pid) + " (" + comm + ") S 1";
    // Pid, name, state and parent are fields 1 to 4; these 17 zeros fill fields 5 to 21, which
    // puts startTicks in field 22, where the kernel has the start time.
    for (int field = 5; field < 22; ++field)
        stat += " 0";
    stat += " " + std::to_string(startTicks) + " 0 0\n";
    std::ofstream(dir / "stat") << stat;
    std::ofstream(dir / "status") << "Name:\t" << comm << "\nUid:\t1000\t1000\t1000\t1000\n";
    // Each argument ends with a NUL, the last one included, as in the real cmdline file.
    std::ofstream(dir / "cmdline", std::ios::binary) << argv0 << '\0' << "--flag" << '\0';
    // The target need not exist: "/old" and "/new" are only read back as link text.
    fs::create_directory_symlink(cwd, dir / "cwd");
}

// The pid ends and is given to another process between the reads of one lookup: the answer is
// one process or nothing, never the stat of one and the command line of the other.
TEST(ProcTable, APidReusedBetweenReadsIsNeverMixed) {
    test::TempDir tmp;
    const fs::path root = tmp.path();
    std::ofstream(root / "stat") << "cpu 0 0 0\nbtime 1700000000\n";
    writeFakeProcess(root, 4242, "old-agent", 1000, "/usr/bin/old-agent", "/old");
    bool reused = false;
    // The callback swaps the process in the middle of the first lookup. The reused flag limits
    // this to one swap, so the second lookup below finds a stable folder.
    auto table = makeProcTableAt(root, [&](int pid) {
        if (pid != 4242 || reused) return;
        reused = true;
        // Moving the old folder aside frees the name 4242 for the new process, and "gone" is not a
        // number, so it does not look like a pid.
        fs::rename(root / "4242", root / "gone");
        writeFakeProcess(root, 4242, "new-tool", 9000, "/usr/bin/new-tool", "/new");
    });
    const auto info = table->process(4242);
    ASSERT_TRUE(reused);
    if (info) {
        EXPECT_EQ(info->name, "old-agent");
        ASSERT_FALSE(info->argv.empty());
        EXPECT_EQ(info->argv[0], "/usr/bin/old-agent");
        EXPECT_EQ(info->cwd, "/old");
    }
    EXPECT_FALSE(info.has_value());  // the pid now names another process
    // Asked again, it is the new process, whole.
    const auto now = table->process(4242);
    ASSERT_TRUE(now.has_value());
    EXPECT_EQ(now->name, "new-tool");
    EXPECT_EQ(now->argv, (std::vector<std::string>{"/usr/bin/new-tool", "--flag"}));
    EXPECT_EQ(now->cwd, "/new");
    EXPECT_EQ(now->uid, 1000u);
    // Boot time plus ticks turned into whole seconds: at 100 ticks per second, 9000 ticks give 90,
    // so 1700000090.
    EXPECT_EQ(now->startTime, 1700000000 + static_cast<std::int64_t>(9000 / sysconf(_SC_CLK_TCK)));
}

}  // namespace
}  // namespace kh
