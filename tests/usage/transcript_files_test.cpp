/*
 * Checks how a session's transcript is located on disk and how a bounded part of it is read. The
 * path tests turn a working directory into a folder name, then rely on a scan of the projects
 * folder when the derived file is absent, with a failed scan remembered for a minute. The reader
 * tests take a window from the start or the end of a small file and compare the complete lines
 * left in it. An absent or empty file gives an empty optional, while one that exists but cannot be
 * read throws.
 */
#include "usage/transcript_files.h"
#include "base/clock.h"
#include "support/temp_home.h"
#include "support/test_files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

namespace kh {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// ASCII letters and digits stay; other characters become one dash each, counted as a reader sees
// them and not by bytes. The four-byte emoji gives one dash, and so does the carriage return and
// line feed pair in "a\r\nb".
TEST(TranscriptPathTest, DeriveReplacesEveryOtherCharacterOnce) {
    const fs::path home = "/home/u";
    const fs::path projects = home / ".claude/projects";
    const struct {
        const char* cwd;
        const char* folder;
    } cases[] = {
        {"/Users/a b/x_y.z", "-Users-a-b-x-y-z"},
        {"/w/中文", "-w---"},
        {"/w/e\xCC\x81t\xC3\xA9", "-w--t-"},  // e + combining accent is one character
        {"/w/\xF0\x9F\x98\x80!", "-w---"},
        {"a\r\nb", "a-b"},
        {"", ""},
    };
    // The empty directory adds no path component, so its file is expected directly under the
    // projects folder.
    for (const auto& c : cases)
        EXPECT_EQ(TranscriptPath::derive(c.cwd, "S", home), projects / c.folder / "S.jsonl") << c.cwd;
}

TEST(TranscriptPathTest, LocateScansOncePerMinute) {
    // Remembered misses belong to no object and outlast a test, so they are cleared before the
    // timing below is measured.
    TranscriptPath::resetMissesForTesting();
    test::TempDir home;
    FakeClock clock;
    const fs::path derived = TranscriptPath::derive("/p/q", "sid", home.path());
    EXPECT_FALSE(TranscriptPath::locate("/p/q", "sid", home.path(), clock));  // no projects folder at all
    const fs::path elsewhere = home.path() / ".claude/projects/-other/sid.jsonl";
    test::writeFile(elsewhere, "{}\n");
    // The miss was recorded at the first call, so at 59 s the new file stays unseen, and the next
    // second completes the minute and allows a scan.
    clock.advance(std::chrono::seconds(59));
    EXPECT_FALSE(TranscriptPath::locate("/p/q", "sid", home.path(), clock));  // the miss still holds
    clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(TranscriptPath::locate("/p/q", "sid", home.path(), clock), elsewhere);

    // A found file clears the miss: the next miss starts a new minute.
    fs::remove(elsewhere);
    EXPECT_FALSE(TranscriptPath::locate("/p/q", "sid", home.path(), clock));
    test::writeFile(derived, "{}\n");  // the derived file wins at once, even inside the minute
    EXPECT_EQ(TranscriptPath::locate("/p/q", "sid", home.path(), clock), derived);
    // A session id that would leave the projects folder never matches.
    test::writeFile(home.path() / ".claude/x.jsonl", "{}\n");
    EXPECT_FALSE(TranscriptPath::locate("/p/q", "../x", home.path(), clock));
}

TEST(TranscriptTailReaderTest, WindowsKeepOnlyCompleteLines) {
    test::TempDir dir;
    const fs::path f = dir.path() / "t.jsonl";
    struct Case {
        const char* what;
        std::string bytes;
        bool tail;
        std::uint64_t max;
        Lines lines;
        bool full;
    };
    // Longer than the 4096-byte head window used below, so that window holds no line feed and
    // yields no line.
    const std::string longLine(5000, 'x');
    const Case cases[] = {
        {"small file whole", "0123456789", true, 65536, {"0123456789"}, true},
        {"empty lines dropped", "a\n\nb\n", true, 100, {"a", "b"}, true},
        {"cut first line dropped", "aaa\nbbb\nccc\n", true, 6, {"ccc"}, false},
        {"window at a line start loses it", "aaa\nbbb\nccc\n", true, 8, {"ccc"}, false},
        {"no line feed keeps nothing", "aaaaaaaa", true, 4, {}, false},
        {"carriage returns stay", "a\r\nb\r\n", true, 100, {"a\r", "b\r"}, true},
        {"head drops the cut end", "aaa\nbbb\nccc\n", false, 6, {"aaa"}, false},
        {"head at a line end keeps it", "aaa\nbbb\nccc\n", false, 8, {"aaa", "bbb"}, false},
        {"head over a long first line", longLine + "\nb\n", false, 4096, {}, false},
        {"head of the whole file", "aaa\nbbb", false, 7, {"aaa", "bbb"}, true},
        {"tail inside a multi-byte character", "\xE4\xB8\xAD\xE6\x96\x87\nok\n", true, 5, {"ok"}, false},
        {"head inside a multi-byte character", "ok\n\xE4\xB8\xAD\xE6\x96\x87\n", false, 5, {"ok"}, false},
        {"invalid UTF-8 gives no lines", "a\n\xFF\xFE\n", true, 100, {}, true},
    };
    // In the 12-byte file a tail of 6 reads "b\nccc\n" and drops everything up to the first line
    // feed. A tail of 8 starts exactly at "bbb" but drops it too, because the window alone cannot
    // show that a line begins there.
    for (const auto& c : cases) {
        test::writeFile(f, c.bytes);
        const auto chunk = c.tail ? ClaudeTranscriptTailReader::readTail(f, c.max)
                                  : ClaudeTranscriptTailReader::readHead(f, c.max);
        ASSERT_TRUE(chunk) << c.what;
        EXPECT_EQ(chunk->lines, c.lines) << c.what;
        EXPECT_EQ(chunk->isFullFile, c.full) << c.what;
        // The size is that of the whole file, even when only a window was read.
        EXPECT_EQ(chunk->fileSize, c.bytes.size()) << c.what;
        EXPECT_GT(chunk->mtime.time_since_epoch().count(), 0) << c.what;
    }
}

TEST(TranscriptTailReaderTest, MissingEmptyAndUnreadableFiles) {
    test::TempDir dir;
    const fs::path empty = dir.path() / "empty.jsonl";
    test::writeFile(empty, "");
    for (const fs::path& p : {dir.path() / "absent.jsonl", empty, dir.path() / "no/such/dir/x.jsonl"}) {
        EXPECT_FALSE(ClaudeTranscriptTailReader::readTail(p, 100)) << p;
        EXPECT_FALSE(ClaudeTranscriptTailReader::readHead(p, 100)) << p;
    }
    // A FIFO has no size and gives nothing without blocking; a folder and (unless we are root)
    // an unreadable file throw.
    const fs::path fifo = dir.path() / "fifo.jsonl";
    // Opening a FIFO for reading normally waits for a writer, and there is none here, so a
    // blocking open would hang the test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(ClaudeTranscriptTailReader::readTail(fifo, 100));
    fs::create_directories(dir.path() / "folder.jsonl");
    EXPECT_THROW(ClaudeTranscriptTailReader::readHead(dir.path() / "folder.jsonl", 100), std::system_error);
    const fs::path locked = dir.path() / "locked.jsonl";
    test::writeFile(locked, "a\n");
    ::chmod(locked.c_str(), 0);
    // Root passes permission checks, so the throw can only be expected for other users.
    if (::geteuid() != 0) {
        EXPECT_THROW(ClaudeTranscriptTailReader::readHead(locked, 100), std::system_error);
    }
    // Here the folder is closed, not the file: a failed lookup for lack of permission must not be
    // taken for an absent file.
    const fs::path inaccessible = dir.path() / "closed";
    test::writeFile(inaccessible / "x.jsonl", "a\n");
    ::chmod(inaccessible.c_str(), 0);
    if (::geteuid() != 0) {
        EXPECT_THROW(ClaudeTranscriptTailReader::readTail(inaccessible / "x.jsonl", 100), std::system_error);
    }
    ::chmod(inaccessible.c_str(), 0700);
}

}  // namespace
}  // namespace kh
