// The Claude Code session poller over a temporary sessions folder with real live and exited
// processes: which files become sessions, background folding, order, process facts, the poll
// timer on virtual time, the change log line, and an overlapping slow refresh.

#include "agents/monitors/claude_code_session_manager.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>

namespace kh {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Writes session files into a temporary folder, backs them with real child processes and checks
// what the session manager makes of them. Most tests call refresh(), which runs doRefresh directly
// and returns its result; the last two drive a manager object and wait for its signal. Terminals,
// the process tree and parents found in arguments come from the fixture's maps through probes(),
// so a test sets those facts by filling the maps before it refreshes.
class ClaudeSessions : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(dir_); }
    // The children sleep for ten minutes, so each is killed, then waited for so that no zombie is
    // left behind.
    void TearDown() override {
        for (pid_t p : children_) {
            ::kill(p, SIGKILL);
            ::waitpid(p, nullptr, 0);
        }
    }
    // Starts a process that stays alive for the whole test. If exec fails, the child leaves
    // through _exit so that it does not run on as a second copy of the test program.
    pid_t live() {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
            ::_exit(4);
        }
        children_.push_back(pid);
        return pid;
    }
    // Gives a pid whose process has ended and been reaped. Without the waitpid it would remain a
    // zombie, which still answers a signal 0 probe as if it were alive.
    static pid_t exited() {
        const pid_t pid = ::fork();
        if (pid == 0) ::_exit(0);
        ::waitpid(pid, nullptr, 0);
        return pid;
    }
    // The stream is a temporary, so the file is flushed and closed before the call returns and a
    // refresh right after it sees the full text.
    void write(const std::string& name, const std::string& text) { std::ofstream(dir_ / name) << text; }
    // `extra` is pasted in just before the closing brace, so it must be empty or begin with a
    // comma, as in ",\"kind\":\"bg\"". The id also becomes the last part of cwd: "A" gives
    // "/work/A".
    std::string file(std::int64_t pid, const std::string& id, std::int64_t startedMs,
                     const std::string& extra = "") {
        return "{\"pid\":" + std::to_string(pid) + ",\"sessionId\":\"" + id + "\",\"cwd\":\"/work/" + id +
               "\",\"startedAt\":" + std::to_string(startedMs) + extra + "}";
    }
    // Probes with a fixed terminal table and process tree; counts process-tree builds.
    ClaudeProcessProbes probes() {
        ClaudeProcessProbes p;
        p.terminals = [this](const std::vector<std::int64_t>& pids) {
            // Pids without a terminal are left out of the answer instead of being mapped to an
            // empty string.
            std::map<std::int64_t, std::string> out;
            for (auto pid : pids)
                if (ttys_.count(pid)) out[pid] = ttys_[pid];
            return out;
        };
        p.processTree = [this] {
            ++treeBuilds_;
            return tree_;
        };
        p.parentFromArgv = [this](std::int64_t pid) -> std::optional<std::string> {
            if (argvParents_.count(pid)) return argvParents_[pid];
            return std::nullopt;
        };
        return ClaudeProcessProbes::live(std::move(p));
    }
    ClaudeCodeSessionManager::RefreshResult refresh(ClaudeCodeSessionManager::HostAppCache cache = {}) {
        return ClaudeCodeSessionManager::doRefresh(dir_, tmp_.path(), std::move(cache), probes());
    }
    std::vector<std::string> ids(const std::vector<ClaudeCodeSession>& sessions) {
        std::vector<std::string> out;
        for (const auto& s : sessions)
            out.push_back(s.id);
        return out;
    }

    test::TempDir root_;
    test::TempDir tmp_;
    // Built from root_, which therefore has to be declared first.
    fs::path dir_ = root_.path() / ".claude" / "sessions";
    std::vector<pid_t> children_;
    std::map<std::int64_t, std::string> ttys_;
    std::map<std::int64_t, std::optional<std::string>> argvParents_;
    ProcessTree tree_;
    int treeBuilds_ = 0;
};

TEST_F(ClaudeSessions, OnlyReadableFilesOfLiveProcessesAreListed) {
    const auto a = live();
    const auto dead = exited();
    write("a.json", file(a, "A", 1'700'000'000'000, ",\"name\":\"fix\",\"entrypoint\":\"cli\",\"kind\":7"));
    write("dead.json", file(dead, "D", 1'700'000'000'000));
    // Uses the pid of a live process, so the quoted type is the only reason to reject the pid.
    write("strpid.json", "{\"pid\":\"" + std::to_string(a) + "\",\"sessionId\":\"S\"}");
    write("noid.json", "{\"pid\":" + std::to_string(a) + "}");
    // Pid 0 belongs to no session, but a signal sent to 0 goes to the caller's own process group,
    // so a bare kill(0, 0) would report it as alive.
    write("zero.json", file(0, "Z", 1));
    write("broken.json", "{\"pid\":");
    // The content would make a valid session; only the extension keeps it out.
    write("notes.txt", file(a, "T", 1));
    const auto result = refresh();
    ASSERT_EQ(ids(result.sessions), std::vector<std::string>{"A"});
    const auto& s = result.sessions[0];
    EXPECT_EQ(s.pid, a);
    EXPECT_EQ(s.cwd, "/work/A");
    EXPECT_EQ(s.name, "fix");
    EXPECT_EQ(s.entrypoint, "cli");
    EXPECT_EQ(s.kind, "interactive");  // a kind of the wrong type counts as missing
    // startedAt is in milliseconds: 1'700'000'000'000 in the file is 1'700'000'000 s.
    EXPECT_EQ(s.startedAt, std::chrono::system_clock::time_point(1'700'000'000s));
    EXPECT_EQ(s.tty, std::nullopt);  // no controlling terminal
    EXPECT_TRUE(s.isAlive);
    EXPECT_TRUE(fs::exists(dir_ / "dead.json"));  // left where it is
}

TEST_F(ClaudeSessions, BackgroundSessionsAreFoldedOrHiddenOrOrphaned) {
    const auto parent = live();
    const auto child = live();
    const auto viaArgv = live();
    const auto orphan = live();
    const auto unstarted = live();
    const auto grandchild = live();
    write("p.json", file(parent, "P", 1000));
    write("c.json",
          file(child, "C", 2000,
               ",\"kind\":\"bg\",\"jobId\":\"job-1\",\"name\":\"tests\",\"parentSessionId\":\"P\""));
    write("v.json", file(viaArgv, "V", 2100, ",\"kind\":\"bg\""));
    // V's file names no parent, so its link to P can come only from the process arguments.
    argvParents_[viaArgv] = "P";
    write("o.json", file(orphan, "O", 2200, ",\"kind\":\"bg\",\"parentSessionId\":\"gone\""));
    // C exists and is alive but is a background session itself, so it cannot take G in and G is
    // listed as an orphan.
    write("g.json", file(grandchild, "G", 2300, ",\"kind\":\"bg\",\"parentSessionId\":\"C\""));
    // The session counts as unstarted because it is idle and its status time equals its start
    // time, 3000. The time is written as a string here and as a number in the later rewrite, so
    // both forms have to be read.
    const std::string hidden =
        ",\"kind\":\"bg\",\"agent\":\"claude\",\"status\":\"idle\",\"statusUpdatedAt\":\"3000\"";
    write("u.json", file(unstarted, "U", 3000, hidden));

    test::LogCapture log;
    auto result = refresh();
    // Start times are 2300, 2200 and 1000. C and V are folded into P, and U is hidden.
    EXPECT_EQ(ids(result.sessions), (std::vector<std::string>{"G", "O", "P"}));  // newest first
    const auto& p = result.sessions[2];
    // In folder-listing order, which the test does not fix.
    auto tasks = p.backgroundTasks;
    std::sort(tasks.begin(), tasks.end(), [](const auto& x, const auto& y) { return x.jobId < y.jobId; });
    // V has no jobId, so its session id stands in for one. It sorts before "job-1" because
    // capitals come first in ASCII.
    EXPECT_EQ(tasks, (std::vector<BackgroundTaskInfo>{{"V", std::nullopt, std::nullopt},
                                                      {"job-1", "tests", std::nullopt}}));
    EXPECT_TRUE(result.sessions[0].isBackgroundOrphan);  // its parent is itself a background session
    EXPECT_TRUE(result.sessions[1].isBackgroundOrphan);
    EXPECT_FALSE(p.isBackgroundOrphan);
    EXPECT_TRUE(log.contains("[doRefresh] hide unstarted bg session pid=" + std::to_string(unstarted) +
                             " file=u.json"));

    // Once its status moves on it is listed.
    write("u.json",
          file(unstarted, "U", 3000,
               ",\"kind\":\"bg\",\"agent\":\"claude\",\"status\":\"idle\",\"statusUpdatedAt\":3001"));
    result = refresh();
    // The status time is now 3001 against a start of 3000, so U is no longer hidden, and its start
    // time makes it the newest.
    EXPECT_EQ(ids(result.sessions).front(), "U");
}

TEST_F(ClaudeSessions, EqualStartTimesKeepTheFolderListingOrder) {
    std::vector<std::string> written;
    for (int i = 0; i < 6; ++i) {
        const std::string id = "S" + std::to_string(i);
        write(id + ".json", file(live(), id, 5000));
    }
    write("newer.json", file(live(), "N", 6000));
    // readdir promises no particular order, so the expected order is read from the same folder
    // instead of being assumed from the order of writing.
    std::vector<std::string> listing;
    DIR* d = ::opendir(dir_.c_str());
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name.ends_with(".json") && name != "newer.json")
            listing.push_back(name.substr(0, name.size() - 5));
    }
    ::closedir(d);
    // N started at 6000, after the six that share 5000, so it comes first wherever the folder
    // lists it.
    listing.insert(listing.begin(), "N");
    EXPECT_EQ(ids(refresh().sessions), listing);
}

TEST_F(ClaudeSessions, TerminalAndHostApplicationWithACache) {
    const auto a = live();
    const auto b = live();
    write("a.json", file(a, "A", 1, ",\"entrypoint\":\"cli\""));
    write("b.json", file(b, "B", 2, ",\"entrypoint\":\"sdk-ts\""));
    ttys_[a] = "pts/4";
    // The walk goes from a to 50, which has a command name, and finds kitty there. The parent of b
    // is 1 directly, with no name on the way, so b has no host application.
    tree_.ppid = {{a, 50}, {50, 1}, {b, 1}};
    tree_.comm = {{50, "/usr/bin/kitty"}};
    test::LogCapture log;
    auto result = refresh();
    EXPECT_EQ(treeBuilds_, 1);
    ASSERT_EQ(ids(result.sessions), (std::vector<std::string>{"B", "A"}));
    EXPECT_EQ(result.sessions[1].tty, "pts/4");
    EXPECT_EQ(result.sessions[1].hostApp, "/usr/bin/kitty");
    EXPECT_EQ(result.sessions[0].hostApp, std::nullopt);
    // Only hosts that were found go into the cache; b is absent rather than stored as empty.
    EXPECT_EQ(result.hostAppCache, (ClaudeCodeSessionManager::HostAppCache{{a, "/usr/bin/kitty"}}));
    EXPECT_TRUE(log.contains("[doRefresh] pid=" + std::to_string(a) + " hostApp=/usr/bin/kitty"));
    // The label shows the last path component of the host application and falls back to the
    // entrypoint when there is none, as for B.
    EXPECT_EQ(ClaudeCodeSessionManager::label(result.sessions[1]), "A (kitty) pid=" + std::to_string(a));
    EXPECT_EQ(ClaudeCodeSessionManager::label(result.sessions[0]), "B (sdk-ts) pid=" + std::to_string(b));

    // Every pid cached: no process listing at all.
    result = refresh({{a, "/usr/bin/kitty"}, {b, "/usr/bin/foot"}});
    EXPECT_EQ(treeBuilds_, 1);
    // The cached value is used as it stands: the tree has no host for b, yet foot is reported.
    EXPECT_EQ(result.sessions[0].hostApp, "/usr/bin/foot");
}

TEST_F(ClaudeSessions, PollingPublishesOnTheMainThreadAndLogsOnlyChangedIdSets) {
    FakeClock clock;
    test::LogCapture log;
    ClaudeCodeSessionManager::Options options;
    options.clock = &clock;
    // With the folder gone the first poll cannot list it. That must still publish an empty list
    // and leave polling running.
    fs::remove_all(dir_);
    options.sessionsDir = dir_;
    options.sidecarDir = tmp_.path();
    options.probes = probes();
    ClaudeCodeSessionManager manager(options);
    QSignalSpy spy(&manager, &ClaudeCodeSessionManager::sessionsChanged);
    manager.startPolling();
    // wait() runs the event loop, which delivers the result to this thread. The clock has not
    // moved yet, so startPolling itself causes the first refresh.
    ASSERT_TRUE(spy.wait(10000));
    EXPECT_TRUE(manager.sessions().empty());
    EXPECT_TRUE(log.contains("[doRefresh] Cannot list directory: " + dir_.string()));

    fs::create_directories(dir_);
    const auto a = live();
    write("a.json", file(a, "A", 1, ",\"name\":\"first\""));
    // Moving virtual time by 10 s is enough to trigger the next poll; no real waiting for the
    // timer is involved.
    clock.advance(10s);
    ASSERT_TRUE(spy.wait(10000));
    ASSERT_EQ(manager.sessions().size(), 1u);
    EXPECT_TRUE(log.contains("[refreshAsync] Sessions changed: [\"first pid=" + std::to_string(a) + "\"]"));

    // Renamed only: republished, no log line.
    write("a.json", file(a, "A", 1, ",\"name\":\"second\""));
    // Counts from here on, because the earlier change from no session to one has already logged a
    // line with the same prefix.
    const auto linesBefore = log.lines().size();
    clock.advance(10s);
    ASSERT_TRUE(spy.wait(10000));
    EXPECT_EQ(manager.sessions()[0].name, "second");
    std::size_t changed = 0;
    for (std::size_t i = linesBefore; i < log.lines().size(); ++i)
        changed += log.lines()[i].starts_with("[refreshAsync]");
    EXPECT_EQ(changed, 0u);
    // One signal for each of the three polls: empty, "first" and "second".
    EXPECT_EQ(spy.count(), 3);
}

TEST_F(ClaudeSessions, SlowerOlderRefreshDoesNotOverwriteANewerOne) {
    const auto a = live();
    write("a.json", file(a, "A", 1));
    std::promise<void> release;
    auto released = release.get_future().share();
    // Atomic because the probe runs on another thread while this one polls the counter.
    std::atomic<int> calls{0};
    ClaudeCodeSessionManager::Options options;
    options.sessionsDir = dir_;
    options.sidecarDir = tmp_.path();
    options.probes = probes();
    options.probes.terminals = [&](const std::vector<std::int64_t>&) {
        if (calls++ == 0) released.wait();  // the first refresh stalls until the second is published
        return std::map<std::int64_t, std::string>{};
    };
    ClaudeCodeSessionManager manager(options);
    QSignalSpy spy(&manager, &ClaudeCodeSessionManager::sessionsChanged);
    manager.refreshAsync();
    // Waits until the first refresh is inside the probe. The probe is handed the session pids, so
    // a.json has been read by then; removing it sooner could leave both refreshes with the same
    // empty result.
    while (calls.load() == 0)
        std::this_thread::sleep_for(5ms);
    fs::remove(dir_ / "a.json");  // the newer refresh sees no session
    manager.refreshAsync();
    ASSERT_TRUE(spy.wait(10000));
    EXPECT_TRUE(manager.sessions().empty());
    // Released only after the newer result is published, which forces the older refresh to finish
    // last.
    release.set_value();
    spy.wait(500);  // the stale result arrives and is dropped
    // A dropped result must not emit the signal either, so the count stays at the one from the
    // newer refresh.
    EXPECT_EQ(spy.count(), 1);
    EXPECT_TRUE(manager.sessions().empty());
}

}  // namespace
}  // namespace kh
