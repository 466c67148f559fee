// inotify watcher against real files in a temporary folder.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "base/atomic_file.h"
#include "platform/file_watcher.h"
#include "support/temp_home.h"
#include "support/wait_until.h"

namespace kh {
namespace {

namespace fs = std::filesystem;
using Kind = FileChange::Kind;

// Changes real files and waits for the watcher to report each change under the path the test
// expects. Changes go from the watcher through recorder() into changes_, which saw() searches
// while it waits. Since saw() looks at everything recorded so far, tests clear changes_ between
// steps, or an older event of the same kind would satisfy a later check. Where nothing more may
// arrive, a test first waits for a sign of delivery and then spins a little longer.
void append(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::app);
    out << text;
}

class FileWatcherTest : public ::testing::Test {
protected:
    // Finds a match anywhere in changes_, so it proves neither order nor count. Returns false when
    // the wait runs out.
    bool saw(Kind kind, const fs::path& path) {
        return test::waitUntil([&] {
            for (const auto& c : changes_)
                if (c.kind == kind && c.path == path.string()) return true;
            return false;
        });
    }
    std::function<void(const FileChange&)> recorder() {
        return [this](const FileChange& c) { changes_.push_back(c); };
    }

    // Declared first and so destroyed last: the folder is still there while the watcher is torn
    // down.
    test::TempDir tmp_;
    std::unique_ptr<FileWatcher> watcher_ = makeFileWatcher();
    std::vector<FileChange> changes_;
};

TEST_F(FileWatcherTest, FollowsAFileThroughCreateModifyDeleteAndRecreate) {
    const fs::path file = tmp_.path() / "log.jsonl";
    // The file does not exist yet; an id other than 0 shows that its existing folder is enough.
    ASSERT_NE(watcher_->watch(file.string(), recorder()), 0u);

    append(file, "one\n");
    EXPECT_TRUE(saw(Kind::created, file));
    changes_.clear();
    append(file, "two\n");
    EXPECT_TRUE(saw(Kind::modified, file));

    fs::remove(file);
    EXPECT_TRUE(saw(Kind::removed, file));

    // Replaced the way atomic writers do it: a temporary file renamed over the name.
    changes_.clear();
    ASSERT_TRUE(writeFileAtomically(file, "three\n").ok);
    EXPECT_TRUE(saw(Kind::created, file));
    changes_.clear();
    // The rename put a different file under the name, so this write shows that the watch follows
    // the name and not the deleted file.
    append(file, "four\n");
    EXPECT_TRUE(saw(Kind::modified, file));
}

TEST_F(FileWatcherTest, IgnoresOtherFilesInTheSameFolder) {
    const fs::path file = tmp_.path() / "watched";
    ASSERT_NE(watcher_->watch(file.string(), recorder()), 0u);
    // Written before the watched file, so a wrongly reported event would already be in changes_
    // when saw() finds the watched one.
    append(tmp_.path() / "other", "x");
    append(file, "y");
    ASSERT_TRUE(saw(Kind::created, file));
    for (const auto& c : changes_)
        EXPECT_EQ(c.path, file.string());
}

TEST_F(FileWatcherTest, AFolderWatchReportsItsEntriesAndItsOwnRemoval) {
    const fs::path folder = tmp_.path() / "sessions";
    fs::create_directory(folder);
    ASSERT_NE(watcher_->watch(folder.string(), recorder()), 0u);
    append(folder / "a.jsonl", "x");
    EXPECT_TRUE(saw(Kind::created, folder / "a.jsonl"));
    // A rename inside the folder arrives as two changes, a removal of the old name and a creation
    // of the new one.
    fs::rename(folder / "a.jsonl", folder / "b.jsonl");
    EXPECT_TRUE(saw(Kind::removed, folder / "a.jsonl"));
    EXPECT_TRUE(saw(Kind::created, folder / "b.jsonl"));
    fs::remove_all(folder);
    EXPECT_TRUE(saw(Kind::removed, folder));
}

TEST_F(FileWatcherTest, UnwatchStopsOnlyThatWatch) {
    const fs::path file = tmp_.path() / "f";
    std::vector<FileChange> second;
    const WatchId a = watcher_->watch(file.string(), recorder());
    const WatchId b = watcher_->watch(file.string(), [&](const FileChange& c) { second.push_back(c); });
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, a);
    watcher_->unwatch(a);
    append(file, "x");
    ASSERT_TRUE(test::waitUntil([&] { return !second.empty(); }));
    // The second watch has been told by now; the extra time would let a late call to the first one
    // show up.
    test::spin(std::chrono::milliseconds(50));
    EXPECT_TRUE(changes_.empty());
}

TEST_F(FileWatcherTest, ACallbackMayUnwatchItself) {
    const fs::path file = tmp_.path() / "once";
    // Declared before the watch because the callback reads it by reference, and it holds the real
    // id only once watch() has returned.
    WatchId id = 0;
    int calls = 0;
    id = watcher_->watch(file.string(), [&](const FileChange&) {
        ++calls;
        watcher_->unwatch(id);
    });
    append(file, "x");
    // A second write gives the watcher more to report, which must not reach the callback after it
    // has unwatched itself.
    append(file, "y");
    ASSERT_TRUE(test::waitUntil([&] { return calls > 0; }));
    test::spin(std::chrono::milliseconds(50));
    EXPECT_EQ(calls, 1);
}

TEST_F(FileWatcherTest, RefusesWhatCannotBeWatched) {
    // A missing file can be watched, but not one whose folder is missing too. An empty path and a
    // null callback are refused with 0 as well.
    EXPECT_EQ(watcher_->watch((tmp_.path() / "missing-folder/file").string(), recorder()), 0u);
    EXPECT_EQ(watcher_->watch("", recorder()), 0u);
    EXPECT_EQ(watcher_->watch((tmp_.path() / "x").string(), nullptr), 0u);
}

// A folder deleted and made again (a tool resetting its state folder) is watched again by name,
// for a file in it and for the folder itself.
TEST_F(FileWatcherTest, AFolderDeletedAndRecreatedIsWatchedAgain) {
    const fs::path folder = tmp_.path() / "state";
    const fs::path file = folder / "sessions.json";
    fs::create_directory(folder);
    ASSERT_NE(watcher_->watch(file.string(), recorder()), 0u);
    std::vector<FileChange> folderChanges;
    ASSERT_NE(watcher_->watch(folder.string(), [&](const FileChange& c) { folderChanges.push_back(c); }), 0u);
    append(file, "one\n");
    EXPECT_TRUE(saw(Kind::created, file));

    fs::remove_all(folder);
    EXPECT_TRUE(saw(Kind::removed, file));
    EXPECT_TRUE(test::waitUntil([&] {
        return std::any_of(folderChanges.begin(), folderChanges.end(), [&](const FileChange& c) {
            return c.kind == Kind::removed && c.path == folder.string();
        });
    }));
    // Lets late events of the deletion arrive before both lists are cleared, so that they cannot
    // be mixed up with those of the new folder.
    test::spin(std::chrono::milliseconds(100));
    changes_.clear();
    folderChanges.clear();

    fs::create_directory(folder);
    // Written right after the folder is made, perhaps before the watcher has noticed it; the file
    // must be reported as created all the same.
    append(file, "two\n");
    EXPECT_TRUE(saw(Kind::created, file));
    changes_.clear();
    append(file, "three\n");
    EXPECT_TRUE(saw(Kind::modified, file));
    // The folder's own watch has to be live again too: a modified event for a file inside it can
    // only come from the new folder.
    EXPECT_TRUE(test::waitUntil([&] {
        return std::any_of(folderChanges.begin(), folderChanges.end(), [&](const FileChange& c) {
            return c.kind == Kind::modified && c.path == file.string();
        });
    }));

    // Renamed away and back: followed by name, not the moved folder.
    fs::rename(folder, tmp_.path() / "elsewhere");
    append(tmp_.path() / "elsewhere/sessions.json", "moved\n");
    fs::create_directory(folder);
    // Gives the watcher time to settle on the new folder, then drops what the move itself caused,
    // so only the next write is judged.
    test::spin(std::chrono::milliseconds(400));
    changes_.clear();
    append(file, "four\n");
    // Either kind will do, as long as the change comes under the watched name.
    EXPECT_TRUE(saw(Kind::created, file) || saw(Kind::modified, file));
    for (const auto& c : changes_)
        EXPECT_EQ(c.path, file.string());
}

// A flood of queued events is read in bounded batches, one per turn of the event loop, so the
// thread stays free for its other work between them.
TEST_F(FileWatcherTest, AFloodOfEventsIsReadInBoundedBatches) {
    std::size_t calls = 0;
    ASSERT_NE(watcher_->watch(tmp_.path().string(), [&](const FileChange&) { ++calls; }), 0u);
    constexpr int kFiles = 3000;
    // The event loop does not turn during this loop, so the events pile up until processEvents()
    // below.
    for (int i = 0; i < kFiles; ++i)
        std::ofstream(tmp_.path() / ("f" + std::to_string(i)));
    QCoreApplication::processEvents();
    const std::size_t firstTurn = calls;
    // A single turn must deliver something but fewer than 3000 calls, which shows that the queue
    // was not emptied in one go.
    EXPECT_LT(firstTurn, static_cast<std::size_t>(kFiles)) << firstTurn;
    EXPECT_GT(firstTurn, 0u);
    // The rest must still arrive over later turns. The test asks for at least 3000, since one file
    // may cause more than one change.
    EXPECT_TRUE(
        test::waitUntil([&] { return calls >= static_cast<std::size_t>(kFiles); }, std::chrono::seconds(10)));
}

}  // namespace
}  // namespace kh
