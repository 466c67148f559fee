/*
 * Builds a small tree with links and a FIFO in a temporary folder, then checks what walkDirectory
 * reports and which files readRegularFileHead will read. The walker calls back with each entry,
 * and the DirWalkStep returned tells it to go on, go deeper or stop. The link targets lie outside
 * the root, so a report of anything below a link would show that the walk had entered it.
 */
#include "base/dir_walk.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "support/temp_home.h"

namespace kh {
namespace {

namespace fs = std::filesystem;

// The parents are created first because opening a stream for writing does not make missing
// folders.
void writeFile(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

// root/a.txt, root/sub/b.txt, root/sub/deep/c.txt, root/link -> outside (a folder with secret.txt),
// root/filelink -> outside/secret.txt, root/fifo
class DirWalk : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = dir_.path() / "root";
        outside_ = dir_.path() / "outside";
        writeFile(root_ / "a.txt", "aaaa");
        writeFile(root_ / "sub" / "b.txt", "b");
        writeFile(root_ / "sub" / "deep" / "c.txt", "c");
        writeFile(outside_ / "secret.txt", "secret");
        fs::create_directory_symlink(outside_, root_ / "link");
        fs::create_symlink(outside_ / "secret.txt", root_ / "filelink");
        ASSERT_EQ(::mkfifo((root_ / "fifo").c_str(), 0600), 0);
    }
    // Asks to descend at every entry, even files and links, so staying out of links is the
    // walker's own doing. The map sorts by relative path, which makes the result independent of
    // directory order.
    std::map<std::string, DirWalkEntry> walkAll(DirWalkOptions options = {}) {
        std::map<std::string, DirWalkEntry> seen;
        EXPECT_TRUE(walkDirectory(
            root_,
            [&](const DirWalkEntry& e) {
                seen[e.relativePath] = e;
                return DirWalkStep::descend;
            },
            options));
        return seen;
    }
    test::TempDir dir_;
    fs::path root_, outside_;
};

TEST_F(DirWalk, VisitsEveryEntryAndNeverEntersALink) {
    const auto seen = walkAll();
    std::vector<std::string> names;
    for (const auto& [rel, e] : seen)
        names.push_back(rel);
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "fifo", "filelink", "link", "sub", "sub/b.txt",
                                               "sub/deep", "sub/deep/c.txt"}));
    EXPECT_EQ(seen.at("link").type, DirWalkEntry::Type::symlink);
    EXPECT_EQ(seen.at("filelink").type, DirWalkEntry::Type::symlink);
    EXPECT_EQ(seen.at("fifo").type, DirWalkEntry::Type::other);
    EXPECT_EQ(seen.at("sub").type, DirWalkEntry::Type::directory);
    const DirWalkEntry& c = seen.at("sub/deep/c.txt");
    EXPECT_EQ(c.type, DirWalkEntry::Type::regular);
    // Entries directly in the root have depth 1, so sub is 1, deep is 2 and c.txt is 3.
    EXPECT_EQ(c.depth, 3u);
    EXPECT_EQ(c.name, "c.txt");
    EXPECT_EQ(c.path, (root_ / "sub" / "deep" / "c.txt").string());
    EXPECT_EQ(seen.at("a.txt").size, 4u);
    EXPECT_TRUE(seen.at("a.txt").modifiedAt.has_value());
}

TEST_F(DirWalk, DepthLimitAndStopEndTheWalk) {
    DirWalkOptions shallow;
    // The limit applies to the folders opened, so entries one level deeper are still reported.
    shallow.maxDepth = 1;
    const auto seen = walkAll(shallow);
    EXPECT_TRUE(seen.count("sub/b.txt"));        // sub (depth 1) is opened
    EXPECT_FALSE(seen.count("sub/deep/c.txt"));  // deep (depth 2) is not
    int visits = 0;
    walkDirectory(root_, [&](const DirWalkEntry&) {
        ++visits;
        return DirWalkStep::stop;
    });
    EXPECT_EQ(visits, 1);
    // A start path that is not a folder makes the walk return false.
    EXPECT_FALSE(walkDirectory(root_ / "a.txt", [](const DirWalkEntry&) { return DirWalkStep::next; }));
}

TEST_F(DirWalk, ReadsHeadsOfRegularFilesOnly) {
    EXPECT_EQ(readRegularFileHead(root_ / "a.txt", 2), "aa");
    // A limit beyond the file's end is no error; the four bytes there are returned.
    EXPECT_EQ(readRegularFileHead(root_ / "a.txt", 100), "aaaa");
    EXPECT_FALSE(readRegularFileHead(root_ / "filelink", 100));  // a link, even to a regular file
    EXPECT_FALSE(readRegularFileHead(root_ / "fifo", 100));      // returns at once, no writer needed
    EXPECT_FALSE(readRegularFileHead(root_ / "sub", 100));
    EXPECT_FALSE(readRegularFileHead(root_ / "missing", 100));
}

}  // namespace
}  // namespace kh
