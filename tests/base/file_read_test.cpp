// Regular-file opening and reading on real files, links, FIFOs and folders: what may be opened,
// that a FIFO never blocks, the identity of the opened file, tail and offset reads.
#include "base/file_read.h"
#include "base/atomic_file.h"
#include "base/path_ops.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>

namespace kh {
namespace {

namespace fs = std::filesystem;

// The temporary stream is destroyed at the end of the statement, so the text is flushed and the
// file closed before a caller opens it. An existing file is truncated.
void writeText(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

TEST(FileRead, OpensOnlyRegularFilesAndRefusesAFinalLinkUnlessAsked) {
    using F = OpenedFile::Failure;
    struct Case {
        const char* name;
        // Puts the entry under test at the first path; the folder is there for rows that need a
        // second file, such as a link's target.
        std::function<void(const fs::path& at, const fs::path& dir)> plant;
        F refusing;   // with LinkPolicy::refuse
        F following;  // with LinkPolicy::follow
    };
    // The FIFO row also guards against blocking: a plain open for reading would wait for a writer
    // that never comes, and the test would hang.
    const std::vector<Case> table = {
        {"regular file", [](const fs::path& p, const fs::path&) { writeText(p, "data"); }, F::none, F::none},
        {"missing", [](const fs::path&, const fs::path&) {}, F::missing, F::missing},
        {"link to a file",
         [](const fs::path& p, const fs::path& d) {
             writeText(d / "target", "data");
             fs::create_symlink(d / "target", p);
         },
         F::isLink, F::none},
        {"fifo without a writer", [](const fs::path& p, const fs::path&) { ::mkfifo(p.c_str(), 0600); },
         F::notRegular, F::notRegular},
        {"folder", [](const fs::path& p, const fs::path&) { fs::create_directory(p); }, F::notRegular,
         F::notRegular},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const fs::path at = dir.path() / "f";
        c.plant(at, dir.path());
        // Both policies are tried on the same entry, so refusing must leave it as it was for the
        // second open.
        const auto refused = openRegularFile(at, LinkPolicy::refuse);
        EXPECT_EQ(refused.failure, c.refusing);
        EXPECT_EQ(refused.ok(), c.refusing == F::none);
        const auto followed = openRegularFile(at, LinkPolicy::follow);
        EXPECT_EQ(followed.failure, c.following);
        if (followed.ok()) {
            // For the link row this shows that the descriptor reaches the target's contents.
            const auto all = readAllBounded(followed.fd.get(), 100);
            EXPECT_EQ(all.bytes, "data");
        }
    }
}

TEST(FileRead, AppendCreatesPrivateFilesAndNeverWritesThroughALinkOrIntoAFifo) {
    test::TempDir dir;
    const fs::path log = dir.path() / "log.txt";
    // Has to run before the file exists: without leave to create, a missing file is reported.
    EXPECT_EQ(openRegularFileForAppend(log, false).failure, OpenedFile::Failure::missing);
    {
        auto f = openRegularFileForAppend(log, true);
        ASSERT_TRUE(f.ok());
        // The identity's mode holds just the permission bits; file type bits would make this
        // comparison fail.
        EXPECT_EQ(f.identity.mode, 0600u);
        ASSERT_TRUE(writeAll(f.fd.get(), "one\n"));
    }
    {
        // Opened anew without leave to create, the file must keep "one" and take "two" behind it,
        // so neither truncation nor a write at offset 0 would pass.
        auto f = openRegularFileForAppend(log, false);
        ASSERT_TRUE(f.ok());
        ASSERT_TRUE(writeAll(f.fd.get(), "two\n"));
        EXPECT_TRUE(syncFile(f.fd.get()));
    }
    EXPECT_EQ(readWholeFile(log), "one\ntwo\n");

    fs::create_symlink(log, dir.path() / "link");
    // Refused even though the link leads to a regular file and creating is allowed.
    EXPECT_EQ(openRegularFileForAppend(dir.path() / "link", true).failure, OpenedFile::Failure::isLink);
    ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
    // Nothing reads this FIFO, so a blocking open for writing would hang here. Which failure is
    // reported is left open.
    EXPECT_FALSE(openRegularFileForAppend(dir.path() / "fifo", true).ok());  // returns at once
}

TEST(FileRead, IdentityFollowsTheFileNotThePath) {
    test::TempDir dir;
    const fs::path a = dir.path() / "a";
    writeText(a, "12345");
    auto opened = openRegularFile(a);
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(opened.identity.size, 5u);
    // One identity comes from the open descriptor and one from the path; for an untouched file
    // they must agree.
    const auto byPath = regularFileIdentity(a);
    ASSERT_TRUE(byPath);
    EXPECT_TRUE(byPath->sameFile(opened.identity));
    EXPECT_EQ(byPath->modifiedAt, opened.identity.modifiedAt);

    // The renamed file still exists under "b", so its inode number cannot pass to the new file at
    // the old path and the two identities must differ.
    fs::rename(a, dir.path() / "b");
    writeText(a, "new");  // a different file at the old path
    const auto replaced = regularFileIdentity(a);
    ASSERT_TRUE(replaced);
    EXPECT_FALSE(replaced->sameFile(opened.identity));
    EXPECT_TRUE(opened.identity.sameFile(*regularFileIdentity(dir.path() / "b")));

    fs::create_symlink(a, dir.path() / "l");
    // The link leads to a regular file, so the policy alone decides between an identity and an
    // empty result.
    EXPECT_TRUE(regularFileIdentity(dir.path() / "l", LinkPolicy::follow));
    EXPECT_FALSE(regularFileIdentity(dir.path() / "l", LinkPolicy::refuse));
}

TEST(FileRead, OffsetReads) {
    test::TempDir dir;
    const fs::path f = dir.path() / "f";
    // The letter at offset i is 'a' + i % 26, so a read from a wrong offset shows: offset 10 gives
    // "klmno", and the last three of the 100000 bytes are "bcd".
    std::string text;
    for (int i = 0; i < 100000; ++i)
        text += static_cast<char>('a' + i % 26);
    writeText(f, text);
    auto opened = openRegularFile(f);
    ASSERT_TRUE(opened.ok());
    const int fd = opened.fd.get();
    EXPECT_EQ(readAt(fd, 10, 5), text.substr(10, 5));
    EXPECT_EQ(readAt(fd, text.size() - 3, 10), text.substr(text.size() - 3));  // short at the end
    // An offset past the end, here 100010, gives an empty string like a read at the end.
    EXPECT_EQ(readAt(fd, text.size() + 10, 10), "");
}

}  // namespace
}  // namespace kh
