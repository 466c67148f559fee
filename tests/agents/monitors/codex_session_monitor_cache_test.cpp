// The Codex session monitor across scans on a real CODEX_HOME: logs that grow, are replaced by
// one of the same size and time, go, or come with new folders; folders that go; a title and a
// PTY wrapper that appear while every log stays as it was. After each change one scan publishes
// once, the result equals what a new monitor builds from scratch, and a second scan publishes
// nothing.

#include "agents/monitors/codex_session_monitor.h"
#include "base/path_ops.h"
#include "support/temp_home.h"
#include "support/test_files.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <filesystem>
#include <functional>

namespace kh {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Session ids that differ in the last digit only. Each one appears in a log's file name and in its
// session_meta record, and with the "codex-cli:" prefix it is the key in the monitor's session
// map.
const std::string kA = "0199a1b2-c3d4-7e5f-8a9b-00000000000a";
const std::string kB = "0199a1b2-c3d4-7e5f-8a9b-00000000000b";
const std::string kC = "0199a1b2-c3d4-7e5f-8a9b-00000000000c";

// UTC in whole seconds, so two texts made without advancing the clock carry identical timestamps.
// The step that swaps in a log of equal size depends on that.
std::string logIso(std::chrono::system_clock::time_point t) {
    const std::time_t secs = std::chrono::system_clock::to_time_t(t);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&secs));
    return buf;
}

// Gives each monitor the same virtual clock and temporary folders, so two monitors made by one
// test see the same world and their results can be compared.
class CodexMonitorCacheTest : public ::testing::Test {
protected:
    fs::path logOf(const std::string& id, const std::string& day) const {
        return home_ / "sessions" / "2025" / "06" / day / ("rollout-2025-06-15T10-00-00-" + id + ".jsonl");
    }
    // A session's log: its identity as of the start, then one record per event kind at the
    // virtual time.
    std::string logText(const std::string& id, const std::vector<std::string>& events) const {
        // Events are stamped with the current virtual time but the identity line with start_, so
        // rewriting a log later does not change when its session began.
        const std::string at = R"({"timestamp":")" + logIso(clock_.now()) + "\",";
        std::string text = R"({"timestamp":")" + logIso(start_) + "\"," +
                           R"("type":"session_meta","payload":{"id":")" + id +
                           R"(","cwd":"/w","originator":"codex_cli_rs"}})" + "\n";
        for (const auto& e : events)
            text += at + R"("type":"event_msg","payload":{"type":")" + e + "\"}}\n";
        return text;
    }
    void writeLog(const fs::path& log, const std::string& text) const {
        test::writeFile(log, text);
        // The modification time follows the virtual clock too; the real time of the write would
        // not match the clock the monitor goes by.
        fs::last_write_time(log, std::chrono::file_clock::from_sys(clock_.now()));
    }
    std::unique_ptr<CodexSessionMonitor> makeMonitor() {
        CodexSessionMonitor::Options options;
        options.clock = &clock_;
        options.dataDir = home_;
        options.sidecarDir = sidecars_.path();
        options.usageFolder = usage_.path();
        // No file watching, so nothing but the test's own scan calls can lead to a publication and
        // the counts are exact.
        options.watchFiles = false;
        options.attachedProbe = [] { return std::set<std::string>{}; };
        return std::make_unique<CodexSessionMonitor>(options);
    }

    // The order of these members matters: start_ reads clock_ and home_ is built from root_, and
    // members are initialised in the order they are declared.
    FakeClock clock_;
    const std::chrono::system_clock::time_point start_ = clock_.now();
    test::TempDir root_;
    test::TempDir sidecars_;
    test::TempDir usage_;
    fs::path home_ = root_.path() / "codex";
};

TEST_F(CodexMonitorCacheTest, EachChangeBetweenScansIsPublishedOnceAndMatchesAFullRebuild) {
    writeLog(logOf(kA, "15"), logText(kA, {"task_started"}));
    writeLog(logOf(kB, "16"), logText(kB, {"task_started"}));
    auto monitor = makeMonitor();
    // Attached before the first scan so that the initial publication is counted as well.
    QSignalSpy published(monitor.get(), &CodexSessionMonitor::sessionsChanged);
    monitor->scan(true);
    ASSERT_EQ(published.count(), 1);
    ASSERT_EQ(monitor->sessions().size(), 2u);

    const auto keyA = "codex-cli:" + kA, keyB = "codex-cli:" + kB, keyC = "codex-cli:" + kC;
    const auto phaseOf = [&](const std::string& key) { return monitor->sessions().at(key).phase.kind(); };
    using K = SessionPhase::Kind;
    struct Step {
        const char* what;
        std::function<void()> change;
        std::function<void()> check;
    };
    // The steps build on each other and cannot be reordered: A must have been idle before the swap
    // shows a change, and the title and the wrapper both belong to session C, which only the
    // fourth step creates.
    const std::vector<Step> steps = {
        {"a log grows",
         [&] {
             clock_.advance(5s);
             writeLog(logOf(kA, "15"), logText(kA, {"task_started", "task_complete"}));
         },
         [&] { EXPECT_EQ(phaseOf(keyA), K::idle); }},
        {"a log is replaced by one of the same size and modification time",
         [&] {
             const auto log = logOf(kA, "15");
             const auto mtime = fs::last_write_time(log);
             const auto text = logText(kA, {"task_started", "agent_message"});
             // Holds because "task_complete" and "agent_message" both have 13 letters and the
             // clock has not moved since the last step. With size and time equal, the monitor has
             // to notice the swap by other means.
             ASSERT_EQ(text.size(), fs::file_size(log));
             test::writeFile(root_.path() / "swap", text);
             fs::last_write_time(root_.path() / "swap", mtime);
             // The new text is prepared elsewhere, given the old time and then moved over the log,
             // so the path now names a different file.
             fs::rename(root_.path() / "swap", log);
         },
         [&] { EXPECT_EQ(phaseOf(keyA), K::processing); }},
        {"a log is deleted", [&] { fs::remove(logOf(kA, "15")); },
         [&] { EXPECT_EQ(monitor->sessions().count(keyA), 0u); }},
        {"a folder with a log appears", [&] { writeLog(logOf(kC, "17"), logText(kC, {"task_complete"})); },
         [&] { EXPECT_EQ(phaseOf(keyC), K::idle); }},
        {"a folder goes", [&] { fs::remove_all(logOf(kB, "16").parent_path()); },
         [&] { EXPECT_EQ(monitor->sessions().count(keyB), 0u); }},
        {"a title appears while every log stays as it was",
         [&] {
             test::writeFile(home_ / "session_index.jsonl", R"({"id":")" + kC +
                                                                R"(","thread_name":"Fix it"})"
                                                                "\n");
         },
         [&] { EXPECT_EQ(monitor->sessions().at(keyC).name, "Fix it"); }},
        {"a PTY wrapper starts in the session's folder",
         [&] {
             // The test's own pid is used because that process is certain to be running. The
             // folder "/w" matches the cwd in C's log, which is what ties the wrapper to the
             // session.
             const auto pid = std::to_string(currentProcessId());
             const auto started =
                 std::chrono::duration_cast<std::chrono::seconds>(clock_.now().time_since_epoch()).count();
             test::writeFile(sidecars_.path() / ("moorpty-" + pid + ".json"),
                             R"({"pid":)" + pid + R"(,"cmd":"codex","cwd":"/w","started_at":)" +
                                 std::to_string(started) + "}");
         },
         [&] { EXPECT_EQ(monitor->sessions().at(keyC).pid, currentProcessId()); }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        const auto before = published.count();
        step.change();
        monitor->scan(false);
        // Exactly one more: none would mean a missed change, two a change published in parts.
        EXPECT_EQ(published.count(), before + 1);
        step.check();
        // A new monitor has nothing cached, so whatever it builds from the same folders is the
        // reference for the one that has lived through all steps.
        auto rebuilt = makeMonitor();
        rebuilt->scan(true);
        EXPECT_TRUE(PtyWrapperSidecars::dictEqual(rebuilt->sessions(), monitor->sessions()));
        for (const auto& [key, s] : rebuilt->sessions())
            EXPECT_EQ(monitor->sessions().at(key).transcriptPath, s.transcriptPath);
        // Nothing has changed since the last scan, so neither kind of scan may publish again.
        monitor->scan(false);
        monitor->scan(true);
        EXPECT_EQ(published.count(), before + 1);
    }
}

}  // namespace
}  // namespace kh
