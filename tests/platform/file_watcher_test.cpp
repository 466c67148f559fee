// inotify watcher against real files in a temporary folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/atomic_file.h"
#include "platform/file_watcher.h"
#include "support/temp_home.h"
#include "wait_until.h"

namespace kh {
namespace {

namespace fs = std::filesystem;
using Kind = FileChange::Kind;

void append(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::app);
    out << text;
}

class FileWatcherTest : public ::testing::Test {
protected:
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

    test::TempDir tmp_;
    std::unique_ptr<FileWatcher> watcher_ = makeFileWatcher();
    std::vector<FileChange> changes_;
};

TEST_F(FileWatcherTest, FollowsAFileThroughCreateModifyDeleteAndRecreate) {
    const fs::path file = tmp_.path() / "log.jsonl";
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
    append(file, "four\n");
    EXPECT_TRUE(saw(Kind::modified, file));
}

TEST_F(FileWatcherTest, IgnoresOtherFilesInTheSameFolder) {
    const fs::path file = tmp_.path() / "watched";
    ASSERT_NE(watcher_->watch(file.string(), recorder()), 0u);
    append(tmp_.path() / "other", "x");
    append(file, "y");
    ASSERT_TRUE(saw(Kind::created, file));
    for (const auto& c : changes_) EXPECT_EQ(c.path, file.string());
}

TEST_F(FileWatcherTest, AFolderWatchReportsItsEntriesAndItsOwnRemoval) {
    const fs::path folder = tmp_.path() / "sessions";
    fs::create_directory(folder);
    ASSERT_NE(watcher_->watch(folder.string(), recorder()), 0u);
    append(folder / "a.jsonl", "x");
    EXPECT_TRUE(saw(Kind::created, folder / "a.jsonl"));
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
    test::spin(std::chrono::milliseconds(50));
    EXPECT_TRUE(changes_.empty());
}

TEST_F(FileWatcherTest, ACallbackMayUnwatchItself) {
    const fs::path file = tmp_.path() / "once";
    WatchId id = 0;
    int calls = 0;
    id = watcher_->watch(file.string(), [&](const FileChange&) {
        ++calls;
        watcher_->unwatch(id);
    });
    append(file, "x");
    append(file, "y");
    ASSERT_TRUE(test::waitUntil([&] { return calls > 0; }));
    test::spin(std::chrono::milliseconds(50));
    EXPECT_EQ(calls, 1);
}

TEST_F(FileWatcherTest, RefusesWhatCannotBeWatched) {
    EXPECT_EQ(watcher_->watch((tmp_.path() / "missing-folder/file").string(), recorder()), 0u);
    EXPECT_EQ(watcher_->watch("", recorder()), 0u);
    EXPECT_EQ(watcher_->watch((tmp_.path() / "x").string(), nullptr), 0u);
}

}  // namespace
}  // namespace kh
