// The rollout event monitor on real inotify: a temporary sessions tree, followed logs written,
// removed and created, the title index appearing and replaced by an atomic rename.

#include "agents/monitors/codex_rollout_event_monitor.h"
#include "agents/monitors/codex_rollout_record.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

namespace kh {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Batch = CodexRolloutEventMonitor::ChangeBatch;

// Runs the monitor on real files and collects the batches it reports. A test builds a tree, calls
// start(), then updateRolloutPaths() to place the watches, changes files and waits for a fitting
// batch. Batches arrive on another thread, so a mutex guards the shared list. The list grows until
// clear(), and waitFor() looks at all of it, so a test clears it before a change whose batch could
// be mistaken for an earlier one.
class EventMonitorTest : public ::testing::Test {
protected:
    // Declared before the two paths built from it. The monitor is a local of each test and is gone
    // before the mutex and the list its callback uses.
    test::TempDir home;
    fs::path root = home.path() / "sessions";
    fs::path titleIndex = home.path() / "session_index.jsonl";
    std::mutex mutex;
    std::vector<Batch> batches;

    std::unique_ptr<CodexRolloutEventMonitor> make(std::chrono::milliseconds debounce = 100ms) {
        return std::make_unique<CodexRolloutEventMonitor>(root.string(), titleIndex.string(), debounce,
                                                          [this](const Batch& b) {
                                                              std::lock_guard lock(mutex);
                                                              batches.push_back(b);
                                                          });
    }
    // Gives a copy and leaves the list as it is, so the same batches come back on the next call.
    std::vector<Batch> taken() {
        std::lock_guard lock(mutex);
        return batches;
    }
    void clear() {
        std::lock_guard lock(mutex);
        batches.clear();
    }
    // Waits (up to 10 s) until a batch satisfies `pred`.
    bool waitFor(const std::function<bool(const Batch&)>& pred) {
        for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
            for (const auto& b : taken())
                if (pred(b)) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    // Opens, writes and closes on each call and creates a missing file, so one append can raise
    // several inotify events.
    static void append(const fs::path& p, const std::string& text) {
        std::ofstream(p, std::ios::app) << text;
    }
};

TEST_F(EventMonitorTest, NewSubfolderAndLogGiveDiscoveryBatches) {
    fs::create_directories(root);
    auto monitor = make();
    monitor->start();
    monitor->updateRolloutPaths({});
    // The watches are in place when updateRolloutPaths() returns, so they can be checked without
    // waiting.
    EXPECT_EQ(monitor->watched().folders, std::set<std::string>{root.string()});

    const auto day = root / "2025" / "06" / "01";
    // An inotify watch does not reach into subfolders, and 06 and 01 can exist before 2025 has a
    // watch. Events alone would miss them, so new folders have to be searched as well.
    fs::create_directories(day);
    ASSERT_TRUE(waitFor([](const Batch& b) { return b.needsDiscoveryScan; }));
    // The new folders are watched once the batch for the change came in.
    for (auto end = std::chrono::steady_clock::now() + 10s;
         !monitor->watched().folders.contains(day.string()) && std::chrono::steady_clock::now() < end;)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(monitor->watched().folders.contains(day.string()));
    EXPECT_TRUE(monitor->watched().folders.contains((root / "2025").string()));
    clear();
    append(day / "rollout-x.jsonl", "{}\n");
    // A log that is not followed asks for a scan but is not named in the batch.
    EXPECT_TRUE(waitFor([](const Batch& b) { return b.needsDiscoveryScan && b.rolloutPaths.empty(); }));
}

TEST_F(EventMonitorTest, BurstOfAppendsGivesOneBatch) {
    fs::create_directories(root);
    const auto log = root / "rollout-a.jsonl";
    append(log, "{}\n");
    // The debounce is longer here so that all 20 appends fit well within it.
    auto monitor = make(300ms);
    monitor->start();
    monitor->updateRolloutPaths({log.string()});
    ASSERT_TRUE(monitor->watched().rollouts.contains(log.string()));
    for (int i = 0; i < 20; ++i)
        append(log, "{\"n\":" + std::to_string(i) + "}\n");
    ASSERT_TRUE(waitFor([](const Batch&) { return true; }));
    // Twice the debounce, long enough for a second batch to show up if the burst had been split.
    std::this_thread::sleep_for(600ms);
    const auto got = taken();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].rolloutPaths, std::set<std::string>{log.string()});
    // The log's folder is watched too, yet an append to a log already followed must not ask for a
    // scan.
    EXPECT_FALSE(got[0].needsDiscoveryScan);
    EXPECT_FALSE(got[0].titleIndexChanged);
}

TEST_F(EventMonitorTest, FollowedLogRemovedAndCreatedAgain) {
    fs::create_directories(root);
    const auto log = root / "rollout-a.jsonl";
    const auto later = root / "rollout-later.jsonl";
    append(log, "{}\n");
    auto monitor = make();
    monitor->start();
    monitor->updateRolloutPaths({log.string(), later.string()});
    EXPECT_EQ(monitor->watched().rollouts,
              std::set<std::string>{log.string()});  // `later` does not exist yet

    fs::remove(log);
    // The removal is reported both ways: the log by its path, and the folder as needing a scan.
    ASSERT_TRUE(waitFor(
        [&](const Batch& b) { return b.rolloutPaths.contains(log.string()) && b.needsDiscoveryScan; }));
    // The watch went with the file, so the path has to be passed again once the file is back.
    EXPECT_TRUE(monitor->watched().rollouts.empty());

    // As the session list does: the folder's batch for the new files comes in, then the update.
    // (Updated before that batch, the creations still queued would count as replacements of the
    // new watches.)
    clear();
    append(log, "{}\n");
    append(later, "{}\n");
    // Neither log has a watch at this point, so their creation shows only as a scan request
    // without paths.
    ASSERT_TRUE(waitFor([](const Batch& b) { return b.needsDiscoveryScan && b.rolloutPaths.empty(); }));
    monitor->updateRolloutPaths({log.string(), later.string()});
    EXPECT_EQ(monitor->watched().rollouts, (std::set<std::string>{log.string(), later.string()}));
    clear();
    append(later, "{}\n");
    EXPECT_TRUE(waitFor([&](const Batch& b) { return b.rolloutPaths.contains(later.string()); }));
}

TEST_F(EventMonitorTest, OldFoldersAreWatchedOnlyWhileTheyHoldAFollowedLog) {
    const auto old = root / "2025" / "01" / "01";
    fs::create_directories(old);
    const auto log = old / "rollout-old.jsonl";
    append(log, "{}\n");
    const auto threeDaysAgo = fs::file_time_type::clock::now() - 72h;
    // Done after the log is written, because creating an entry in a folder renews the folder's
    // modification time.
    for (const auto& p : {old, old.parent_path(), old.parent_path().parent_path()})
        fs::last_write_time(p, threeDaysAgo);

    auto monitor = make();
    monitor->start();
    monitor->updateRolloutPaths({});
    // The root is watched on its own account; the three folders last changed 72 h ago are left
    // out.
    EXPECT_EQ(monitor->watched().folders, std::set<std::string>{root.string()});
    monitor->updateRolloutPaths({log.string()});
    const auto folders = monitor->watched().folders;
    EXPECT_TRUE(folders.contains(old.string()));
    EXPECT_TRUE(folders.contains((root / "2025").string()));
    // The root, 2025, 01 and 01: a followed log brings in its own folder and those above it up to
    // the root.
    EXPECT_EQ(folders.size(), 4u);
}

TEST_F(EventMonitorTest, TitleIndexAppearsAndIsReplacedAtomically) {
    fs::create_directories(root);
    auto monitor = make();
    monitor->start();
    monitor->updateRolloutPaths({});
    EXPECT_TRUE(monitor->watched().titleIndex);  // followed by name, through its folder

    append(titleIndex, "{\"id\":\"a\",\"thread_name\":\"x\"}\n");
    ASSERT_TRUE(waitFor([](const Batch& b) { return b.titleIndexChanged; }));
    clear();
    const auto tmp = home.path() / "session_index.jsonl.tmp";
    append(tmp, "{\"id\":\"a\",\"thread_name\":\"y\"}\n");
    // The rename puts another inode under the name. A watch on the old file itself would stay with
    // the old inode and miss the append below.
    fs::rename(tmp, titleIndex);
    ASSERT_TRUE(waitFor([](const Batch& b) { return b.titleIndexChanged; }));
    clear();
    append(titleIndex, "{\"id\":\"b\",\"thread_name\":\"z\"}\n");  // the new file is followed
    EXPECT_TRUE(waitFor([](const Batch& b) { return b.titleIndexChanged; }));
}

TEST_F(EventMonitorTest, MissingRootStillFollowsLogsAndTitleIndex) {
    const auto elsewhere = home.path() / "rollout-b.jsonl";
    append(elsewhere, "{}\n");
    auto monitor = make();
    monitor->start();
    // The sessions folder was not created in this test, and the followed log lies outside it.
    monitor->updateRolloutPaths({elsewhere.string()});
    const auto watched = monitor->watched();
    EXPECT_TRUE(watched.folders.empty());
    EXPECT_EQ(watched.rollouts, std::set<std::string>{elsewhere.string()});
    EXPECT_TRUE(watched.titleIndex);
    append(elsewhere, "{}\n");
    EXPECT_TRUE(waitFor([&](const Batch& b) { return b.rolloutPaths.contains(elsewhere.string()); }));
}

TEST_F(EventMonitorTest, LinkLoopsAndUnreadableFoldersInTheTreeAreSkipped) {
    fs::create_directories(root / "ok");
    // A link to itself cannot be resolved; the error must not end the walk through the other
    // folders.
    fs::create_symlink(root / "loop", root / "loop");
    fs::create_directory_symlink(root, root / "ok" / "up");  // a cycle back to the root
    fs::create_directories(root / "closed" / "inner");
    // Listing this folder now fails for an ordinary user, so `inner` cannot be found.
    fs::permissions(root / "closed", fs::perms::none);
    auto monitor = make();
    monitor->start();
    monitor->updateRolloutPaths({});
    const auto folders = monitor->watched().folders;
    // Restored as soon as the watched set is taken, because an ordinary user cannot empty a folder
    // without permissions when the tree is removed.
    fs::permissions(root / "closed", fs::perms::owner_all);
    EXPECT_TRUE(folders.contains((root / "ok").string()));
    EXPECT_FALSE(folders.contains((root / "loop").string()));
    if (::geteuid() != 0) {  // root reads it anyway
        EXPECT_FALSE(folders.contains((root / "closed" / "inner").string()));
    }
    // After the skipped entries the root's own watch must still report changes.
    fs::create_directories(root / "new");
    EXPECT_TRUE(waitFor([](const Batch& b) { return b.needsDiscoveryScan; }));
}

// A writer plays one agent turn into a followed log; every batch makes the reader re-read the tail,
// as the session monitor does. The phases seen follow the turn, and the last one is idle.
TEST_F(EventMonitorTest, AgentTurnFollowedThroughBatchesAndTheTailReader) {
    fs::create_directories(root);
    const auto log = root / "rollout-turn.jsonl";
    append(log, R"({"type":"session_meta","payload":{"id":"t"}})"
                "\n");
    auto monitor = make();
    monitor->start();
    monitor->updateRolloutPaths({log.string()});
    ASSERT_EQ(monitor->watched().rollouts.size(), 1u);

    // The lines lead to processing, waiting for approval (the escalated call), processing, no
    // change, and idle, so five lines give four phases.
    const std::vector<std::string> turn = {
        R"({"type":"event_msg","payload":{"type":"task_started","model_context_window":1000}})",
        R"({"type":"response_item","payload":{"type":"function_call","name":"shell","call_id":"c1","arguments":"{\"sandbox_permissions\":\"require_escalated\"}"}})",
        R"({"type":"response_item","payload":{"type":"function_call_output","call_id":"c1"}})",
        R"({"type":"event_msg","payload":{"type":"token_count","info":{"last_token_usage":{"total_tokens":600}}}})",
        R"({"type":"event_msg","payload":{"type":"task_complete"}})",
    };
    std::thread writer([&] {
        for (const auto& line : turn) {
            append(log, line + "\n");
            std::this_thread::sleep_for(300ms);  // longer than the debounce: one batch per line
        }
    });
    CodexRolloutReader reader;
    std::vector<SessionPhase::Kind> phases;
    std::size_t handled = 0;
    // The writer needs about 1.5 s (five lines at 300 ms); the 20 s only end a run that never
    // reaches idle.
    for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;) {
        const auto got = taken();
        // `handled` is kept across rounds: taken() returns the whole list each time, and each
        // batch may be handled only once.
        for (; handled < got.size(); ++handled) {
            EXPECT_EQ(got[handled].rolloutPaths, std::set<std::string>{log.string()});
            const auto info = reader.parseTail(log.string(), std::chrono::system_clock::now());
            // Only a change of phase is added, so the token_count line, which stays in processing,
            // leaves no entry.
            if (phases.empty() || phases.back() != info.phase.kind()) phases.push_back(info.phase.kind());
        }
        if (!phases.empty() && phases.back() == SessionPhase::Kind::idle) break;
        std::this_thread::sleep_for(10ms);
    }
    // Joined before the next ASSERT, which returns from the test on failure: destroying a thread
    // that is still joinable would end the whole process.
    writer.join();
    ASSERT_FALSE(phases.empty());
    EXPECT_EQ(phases.back(), SessionPhase::Kind::idle);
    // Folded lines make fewer batches than lines; more would mean that one append was reported
    // twice.
    EXPECT_LE(handled, turn.size());
    if (handled == turn.size()) {  // one batch per line (a loaded machine may fold two into one)
        using K = SessionPhase::Kind;
        EXPECT_EQ(phases, (std::vector<K>{K::processing, K::waitingForApproval, K::processing, K::idle}));
    }
    // 600 comes from the token_count line and 1000 from task_started; both are still known after
    // the turn has ended.
    const auto last = reader.parseTail(log.string(), std::chrono::system_clock::now());
    EXPECT_EQ(last.contextTokens, 600);
    EXPECT_EQ(last.contextWindow, 1000);
    EXPECT_EQ(last.turnCountInWindow, 1);
}

// Nothing is polled: a monitor with watches and nothing happening costs no CPU time.
TEST_F(EventMonitorTest, IdleMonitorUsesNoCpu) {
    fs::create_directories(root / "a" / "b");
    const auto log = root / "a" / "b" / "rollout-c.jsonl";
    append(log, "{}\n");
    auto monitor = make();
    monitor->start();
    monitor->updateRolloutPaths({log.string()});
    ASSERT_EQ(monitor->watched().rollouts.size(), 1u);
    // User plus system time of the whole process, so the monitor's own thread is included.
    auto cpu = [] {
        rusage u{};
        getrusage(RUSAGE_SELF, &u);
        return std::chrono::seconds(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
               std::chrono::microseconds(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
    };
    const auto before = cpu();
    std::this_thread::sleep_for(1s);
    // A busy loop would use close to the full second; 100 ms leaves room for the test process
    // itself.
    EXPECT_LT(cpu() - before, 100ms);
    // The log was written before the watches were placed, and placing them must not give a batch
    // either.
    EXPECT_TRUE(taken().empty());
}

}  // namespace
}  // namespace kh
