// The watched index of rollout logs against real folders: after every kind of change between two
// calls it must give exactly what a fresh listing of the whole tree gives, while a call where
// nothing changed lists no folder at all.

#include "agents/monitors/codex_session_monitor_logs.h"
#include "support/temp_home.h"
#include "support/test_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

namespace kh {
namespace {

namespace fs = std::filesystem;

// Adding n to a twelve-digit base keeps the last group of the name at twelve digits, so rollout(7)
// ends in 100000000007.jsonl and different numbers give names of equal length.
std::string rollout(int n) {
    return "rollout-2025-06-15T10-00-00-00000000-0000-4000-8000-" + std::to_string(100000000000 + n) +
           ".jsonl";
}

// Each test gets its own fixture and so its own tree, which it may change freely. Six logs are
// spread over three day folders.
class LogIndexTest : public ::testing::Test {
protected:
    void SetUp() override {
        // i % 3 puts logs 0 and 3 in day(0), 1 and 4 in day(1), 2 and 5 in day(2).
        for (int i = 0; i < 6; ++i)
            test::writeFile(day(i % 3) / rollout(i), "{}\n");
        // The text file and the hidden folder's log are decoys: the tests count six logs, so
        // neither may be listed.
        test::writeFile(root_ / "notes.txt", "x");
        test::writeFile(root_ / ".hidden" / rollout(90), "{}\n");
    }
    fs::path day(int d) const { return root_ / "2025" / "06" / std::to_string(10 + d); }
    // A rename needs the target's parent to exist. The folder itself stays the same one, with its
    // contents untouched; only its place changes.
    static void moveFolder(const fs::path& from, const fs::path& to) {
        fs::create_directories(to.parent_path());
        fs::rename(from, to);
    }
    // A new index for each call carries nothing over from earlier ones, which makes its answer the
    // reference for the long-lived index.
    std::vector<CodexLogFile> fresh() const {
        return CodexRolloutLogIndex(false).logs(root_.string(), false);
    }
    static std::vector<std::string> names(const std::vector<CodexLogFile>& logs) {
        std::vector<std::string> out;
        for (const auto& l : logs)
            out.push_back(fs::path(l.path).filename().string());
        return out;
    }

    // Must stay declared before root_, whose initializer calls tmp_.path().
    test::TempDir tmp_;
    fs::path root_ = tmp_.path() / "sessions";
};

TEST_F(LogIndexTest, EveryChangeBetweenCallsIsSeenAndNothingElseIsRead) {
    CodexRolloutLogIndex index;
    const auto first = index.logs(root_.string(), false);
    ASSERT_EQ(first.size(), 6u);
    EXPECT_EQ(first, fresh());
    EXPECT_GT(index.watchedFolders(), 0u);
    for (const auto& log : first)
        EXPECT_TRUE(log.path.starts_with(root_.string() + "/")) << log.path;

    const auto old = fs::last_write_time(day(0) / rollout(0));
    struct Case {
        const char* what;
        std::function<void()> change;
    };
    // The cases run in order on one tree and build on each other: the folder set aside in one is
    // moved back by the next. Inserting or reordering a case changes what later ones start from,
    // and the final count.
    const std::vector<Case> cases = {
        {"a log grows", [&] { std::ofstream(day(0) / rollout(0), std::ios::app) << "{\"more\":1}\n"; }},
        {"a log is replaced by one of the same size and time",
         [&] {
             // The log is 14 bytes after the previous case, so 13 letters and a newline match it.
             // Both files get the old time before the rename, leaving content and file identity as
             // the differences between them.
             const auto log = day(0) / rollout(0);
             const auto size = fs::file_size(log);
             test::writeFile(tmp_.path() / "swap", std::string(size - 1, 'y') + "\n");
             fs::last_write_time(tmp_.path() / "swap", old);
             fs::last_write_time(log, old);
             fs::rename(tmp_.path() / "swap", log);
         }},
        {"only its time changes",
         [&] { fs::last_write_time(day(1) / rollout(1), old - std::chrono::hours(30)); }},
        {"a log is deleted", [&] { fs::remove(day(2) / rollout(2)); }},
        {"a log appears", [&] { test::writeFile(day(2) / rollout(7), "{}\n"); }},
        {"a folder with logs appears", [&] { test::writeFile(day(5) / "deeper" / rollout(8), "{}\n"); }},
        {"a folder goes", [&] { fs::remove_all(day(1)); }},
        {"a folder is replaced under its name",
         [&] {
             // The old folder lives on outside the root, so something watching it would still be
             // attached to a folder that no longer has this name.
             fs::rename(day(2), tmp_.path() / "old-day");
             test::writeFile(day(2) / rollout(9), "{}\n");
         }},
        {"a folder moves back in",
         [&] {
             // The replacement holds a log, and a rename onto a folder that isn't empty fails.
             fs::remove_all(day(2));
             fs::rename(tmp_.path() / "old-day", day(2));
         }},
        {"a folder moves to another month", [&] { moveFolder(day(0), root_ / "2025" / "07" / "10"); }},
        {"and back", [&] { moveFolder(root_ / "2025" / "07" / "10", day(0)); }},
        {"a folder moves to a new month and gets a log there",
         [&] {
             moveFolder(day(0), root_ / "2025" / "05" / "01");
             test::writeFile(root_ / "2025" / "05" / "01" / rollout(14), "{}\n");
         }},
        {"and comes back", [&] { moveFolder(root_ / "2025" / "05" / "01", day(0)); }},
        {"the folder that moved gets a log", [&] { test::writeFile(day(0) / rollout(15), "{}\n"); }},
        {"a link to a folder of logs is not followed",
         [&] {
             test::writeFile(tmp_.path() / "elsewhere" / rollout(10), "{}\n");
             fs::create_directory_symlink(tmp_.path() / "elsewhere", root_ / "2025" / "linked");
             fs::create_symlink(day(0) / rollout(0), day(0) / rollout(11));
         }},
        {"a hidden folder gets a log", [&] { test::writeFile(root_ / ".hidden" / rollout(12), "{}\n"); }},
        {"a log turns into a folder",
         [&] {
             // The new folder keeps a log's name. It must not be listed as a log itself, yet log
             // 13 inside it must be found.
             fs::remove(day(2) / rollout(7));
             fs::create_directory(day(2) / rollout(7));
             test::writeFile(day(2) / rollout(7) / rollout(13), "{}\n");
         }},
    };
    for (const auto& c : cases) {
        c.change();
        const auto expected = fresh();
        EXPECT_EQ(index.logs(root_.string(), false), expected) << c.what;
        // Asked again with nothing changed: the same, and no folder is listed.
        const auto reads = index.folderReads();
        EXPECT_EQ(index.logs(root_.string(), false), expected) << c.what;
        EXPECT_EQ(index.folderReads(), reads) << c.what;
    }
    // Logs 0, 3, 14 and 15 are in day(0), 5 and 13 in day(2), and 8 under day(5). A fixed number
    // catches a mistake that both indexes share.
    EXPECT_EQ(names(fresh()).size(), 7u);
}

// A folder moved to a place the walk reaches before its old parent keeps telling its changes,
// whichever of its two places is read first (the listing order differs from name to name).
TEST_F(LogIndexTest, AFolderMovedAroundTheTreeStaysWatched) {
    const auto home = root_ / "2025" / "06" / "x";
    test::writeFile(home / rollout(30), "{}\n");
    CodexRolloutLogIndex index;
    // This call comes before the first move, so the index already knows the folder at its first
    // place.
    index.logs(root_.string(), false);
    for (int i = 0; i < 8; ++i) {
        const auto away = root_ / ("m" + std::to_string(i));
        for (const auto& [from, to] : {std::pair{home, away}, std::pair{away, home}}) {
            fs::rename(from, to);
            EXPECT_EQ(index.logs(root_.string(), false), fresh()) << to;
            // The append comes after the index has taken in the move. Had it lost the folder on
            // the way, it would still give the log's earlier state.
            std::ofstream(to / rollout(30), std::ios::app) << "{}\n";
            EXPECT_EQ(index.logs(root_.string(), false), fresh()) << to;
        }
    }
}

TEST_F(LogIndexTest, ARootThatGoesOrIsALinkToAnotherFolder) {
    CodexRolloutLogIndex index;
    fs::create_directory_symlink(root_, tmp_.path() / "link");
    const auto viaLink = index.logs((tmp_.path() / "link").string(), false);
    ASSERT_EQ(viaLink.size(), 6u);
    // Paths keep the root as the caller spelled it, not the folder the link resolves to.
    EXPECT_TRUE(viaLink.front().path.starts_with((tmp_.path() / "link").string() + "/"));

    test::writeFile(tmp_.path() / "other" / rollout(20), "{}\n");
    fs::remove(tmp_.path() / "link");
    // The root's path stays the same while its target changes, so results kept by path alone would
    // be stale here.
    fs::create_directory_symlink(tmp_.path() / "other", tmp_.path() / "link");
    EXPECT_EQ(names(index.logs((tmp_.path() / "link").string(), false)),
              std::vector<std::string>{rollout(20)});

    fs::remove(tmp_.path() / "link");
    EXPECT_TRUE(index.logs((tmp_.path() / "link").string(), false).empty());
    EXPECT_EQ(index.watchedFolders(), 0u);
    EXPECT_EQ(index.logs(root_.string(), false).size(), 6u);
}

// A write the folder watches cannot see (through a hard link in another folder) is found by the
// sweeps, a share of the logs per call.
TEST_F(LogIndexTest, SweepsFindAChangeTheWatchesMissed) {
    for (int i = 20; i < 20 + 600; ++i)
        test::writeFile(day(3) / rollout(i), "{}\n");
    CodexRolloutLogIndex index;
    const auto before = index.logs(root_.string(), false);
    // Both names share one file, so the append below changes the listed log without touching its
    // name in day(0).
    fs::create_hard_link(day(0) / rollout(0), tmp_.path() / "alias");
    std::ofstream(tmp_.path() / "alias", std::ios::app) << "{\"unseen\":1}\n";
    // Shows that the change really goes unseen; otherwise the sweeps below would prove nothing.
    EXPECT_EQ(index.logs(root_.string(), false), before);
    int sweeps = 0;
    // Counts only the calls that still came back stale. Three sweeps cover 606 logs, so a find on
    // the third leaves the count at 2; the limit of 10 ends the loop if none succeeds.
    while (index.logs(root_.string(), true) != fresh() && sweeps < 10)
        ++sweeps;
    EXPECT_LE(sweeps, 3);  // 606 logs, 256 a sweep
    EXPECT_EQ(index.logs(root_.string(), false), fresh());
}

}  // namespace
}  // namespace kh
