// Folder listings with entry types, links left alone, and folder watches read without a thread,
// on real folders in a temporary directory.

#include "base/dir_listing.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

namespace kh {
namespace {

namespace fs = std::filesystem;

// The map sorts by name, so the order in which the file system returns entries does not matter. A
// failed reading is recorded as a test failure and then treated as an empty folder.
std::map<std::string, FileKind> kinds(const DirListing& dir) {
    std::map<std::string, FileKind> out;
    const auto entries = dir.entries();
    EXPECT_TRUE(entries.has_value());
    for (const auto& e : entries.value_or(std::vector<DirEntry>{}))
        out[e.name] = e.kind;
    return out;
}

TEST(DirListing, ListsEntriesWithTheirTypesAndNeverEntersALink) {
    test::TempDir tmp;
    const auto root = tmp.path();
    fs::create_directories(root / "sub" / "deeper");
    std::ofstream(root / "file.txt") << "hello";
    fs::create_directory_symlink(root / "sub", root / "link");

    const auto dir = DirListing::open(root.string());
    ASSERT_TRUE(dir.isOpen());
    // Kept as a modifiable copy because unknown kinds are filled in below.
    auto listed = kinds(dir);
    ASSERT_EQ(listed.size(), 3u);
    // Some file systems report no types; then the entry's own status says it.
    for (auto& [name, kind] : listed)
        if (kind == FileKind::unknown) kind = dir.statChild(name)->kind;
    EXPECT_EQ(listed["sub"], FileKind::directory);
    EXPECT_EQ(listed["file.txt"], FileKind::regular);
    EXPECT_EQ(listed["link"], FileKind::symlink);
    EXPECT_EQ(kinds(dir).size(), 3u);  // a second reading starts over

    EXPECT_TRUE(dir.openChild("sub").isOpen());
    // The link leads to a real folder, yet opening it as a child is refused, unlike the root path
    // further down.
    EXPECT_FALSE(dir.openChild("link").isOpen());
    EXPECT_FALSE(dir.openChild("file.txt").isOpen());
    // A child is named by one plain component: "sub/deeper" exists but is refused because of the
    // slash.
    for (const char* bad : {"", "..x/..", "sub/deeper", "missing"})
        EXPECT_FALSE(dir.openChild(bad).isOpen()) << bad;
    EXPECT_EQ(kinds(dir.openChild("sub")).count("deeper"), 1u);

    const auto file = dir.statChild("file.txt");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->size, 5u);
    EXPECT_EQ(dir.statChild("link")->kind, FileKind::symlink);
    EXPECT_FALSE(dir.statChild("missing"));

    // The root itself may be reached through a link; the path's status follows it when asked.
    EXPECT_TRUE(DirListing::open((root / "link").string()).isOpen());
    EXPECT_EQ(statPath((root / "link").string())->kind, FileKind::directory);
    EXPECT_EQ(statPath((root / "link").string(), false)->kind, FileKind::symlink);
    // Equal inodes show that the status came from the folder behind the link and not from the link
    // itself.
    EXPECT_EQ(statPath((root / "link").string())->inode, dir.statChild("sub")->inode);
    EXPECT_FALSE(DirListing::open((root / "file.txt").string()).isOpen());
    EXPECT_FALSE(statPath((root / "missing").string()));
}

// Only the names of changes matter to the callers; this keeps the checks short.
std::vector<std::pair<std::string, bool>> named(const FolderWatchSet::Changes& changes,
                                                FolderWatchSet::WatchId id) {
    // One action can produce several reports for the same name, so repeats are dropped while the
    // order of first appearance is kept. The flag is true when a name came or went and false when
    // the entry's content or attributes changed.
    std::vector<std::pair<std::string, bool>> out;
    for (const auto& c : changes.changes)
        if (c.id == id && std::find(out.begin(), out.end(), std::pair{c.name, c.listing}) == out.end())
            out.emplace_back(c.name, c.listing);
    return out;
}

TEST(FolderWatchSet, ReportsWhatChangedInAWatchedFolderOnlyWhenAsked) {
    test::TempDir tmp;
    const auto root = tmp.path();
    fs::create_directories(root / "a");
    fs::create_directories(root / "b");
    std::ofstream(root / "a" / "log") << "1\n";

    FolderWatchSet watches;
    ASSERT_TRUE(watches.isValid());
    const auto top = DirListing::open(root.string());
    // Watches outlive the listing they were made from.
    const auto idA = watches.watch(top.openChild("a"));
    const auto idTop = watches.watch(top);
    ASSERT_GT(idA, 0);
    ASSERT_GT(idTop, 0);
    // Everything made before the watches were set is not reported, so the cases start from an
    // empty queue.
    EXPECT_TRUE(watches.takeChanges().changes.empty());

    // An action, the watch expected to report it, and the exact reports in order.
    struct Case {
        const char* what;
        std::function<void()> act;
        FolderWatchSet::WatchId id;
        std::vector<std::pair<std::string, bool>> expected;
    };
    // The cases run in this order on the same folders: "remove" needs the file that "create" made.
    // Creating a file with content gives two reports, the new name and then the write. The last
    // case expects nothing because a watch covers a folder's direct entries, not what happens
    // inside its subfolders.
    const std::vector<Case> cases = {
        {"append", [&] { std::ofstream(root / "a" / "log", std::ios::app) << "2\n"; }, idA, {{"log", false}}},
        {"times",
         [&] {
             fs::last_write_time(root / "a" / "log",
                                 fs::file_time_type::clock::now() - std::chrono::hours(1));
         },
         idA,
         {{"log", false}}},
        {"create", [&] { std::ofstream(root / "a" / "new") << "x"; }, idA, {{"new", true}, {"new", false}}},
        {"remove", [&] { fs::remove(root / "a" / "new"); }, idA, {{"new", true}}},
        {"new folder", [&] { fs::create_directory(root / "c"); }, idTop, {{"c", true}}},
        {"unwatched folder", [&] { std::ofstream(root / "b" / "x") << "x"; }, idTop, {}},
    };
    for (const auto& c : cases) {
        c.act();
        // No waiting is needed: once the file operation has returned, its changes can be taken.
        const auto changes = watches.takeChanges();
        EXPECT_FALSE(changes.overflow) << c.what;
        EXPECT_EQ(named(changes, c.id), c.expected) << c.what;
        // Taking the changes empties the queue, so no case sees reports of the one before.
        EXPECT_TRUE(watches.takeChanges().changes.empty()) << c.what;
    }

    // The watched folder goes: it and its parent say so.
    fs::remove_all(root / "a");
    const auto gone = watches.takeChanges();
    // An empty name stands for the watched folder itself, as opposed to one of its entries.
    EXPECT_TRUE(std::any_of(gone.changes.begin(), gone.changes.end(),
                            [&](const auto& c) { return c.id == idA && c.listing && c.name.empty(); }));
    EXPECT_TRUE(std::any_of(gone.changes.begin(), gone.changes.end(),
                            [&](const auto& c) { return c.id == idTop && c.listing && c.name == "a"; }));

    // After unwatching, changes there are no longer reported (beyond the watch's own end).
    watches.unwatch(idTop);
    // Drains what is still queued, including anything the unwatching itself produced, so the check
    // below sees only later changes.
    watches.takeChanges();
    std::ofstream(root / "later") << "x";
    for (const auto& c : watches.takeChanges().changes)
        EXPECT_NE(c.name, "later");
}

TEST(FolderWatchSet, WatchesTheOpenedFolderEvenWhenItsPathIsReplaced) {
    test::TempDir tmp;
    const auto root = tmp.path();
    fs::create_directories(root / "x");
    // The folder is opened before the renaming, so the listing refers to what is now y, while the
    // path x names a new folder.
    const auto x = DirListing::open((root / "x").string());
    fs::rename(root / "x", root / "y");
    fs::create_directories(root / "x");
    FolderWatchSet watches;
    const auto id = watches.watch(x);
    ASSERT_GT(id, 0);
    std::ofstream(root / "x" / "other") << "x";
    // A watch set by path would have reported this file in the new x.
    EXPECT_TRUE(watches.takeChanges().changes.empty());
    std::ofstream(root / "y" / "mine") << "x";
    EXPECT_EQ(named(watches.takeChanges(), id).front().first, "mine");
    // A listing that is not open gives 0, which is why valid ids are checked to be above zero.
    EXPECT_EQ(watches.watch(DirListing()), 0);
}

}  // namespace
}  // namespace kh
