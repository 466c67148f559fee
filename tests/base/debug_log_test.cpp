/*
 * Writes through debugLog to real files and reads them back to check stamps, escaping, cutting,
 * rotation, file modes and the choice of folder. A line is sure to be in the file only after
 * DebugLog::flush, so the reading helpers flush first and direct size or mode checks need a flush
 * before them. The log's path is process-wide state: fixtures set it through
 * overridePathForTesting, and an empty path brings back the normal choice, which is then made
 * afresh.
 */
#include "base/debug_log.h"
#include "base/app_paths.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <fstream>
#include <regex>
#include <set>
#include <thread>

namespace kh {
namespace {

namespace fs = std::filesystem;
// The size a log may reach without being rotated; one byte more and the next line starts a new
// file.
constexpr std::uintmax_t kLimit = 10'000'000;

// Binary mode keeps the exact bytes. A file that cannot be opened gives an empty string.
std::string flushedText(const fs::path& p) {
    DebugLog::flush();
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Splits at line feeds only, so a carriage return would stay visible in the line. It cannot tell
// whether the last line was terminated; tests that care compare the text from flushedText.
std::vector<std::string> linesOf(const fs::path& p) {
    DebugLog::flush();
    std::vector<std::string> lines;
    std::ifstream in(p, std::ios::binary);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

// Matches the stamp and the space after it, 23 characters. It has no anchor of its own, so callers
// pass match_continuous where it must stand at the very start.
const std::regex kStamp(R"(\[\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z\] )");

// Points the log at a fresh folder; restores the normal choice at the end.
class DebugLogTest : public ::testing::Test {
protected:
    void SetUp() override { DebugLog::overridePathForTesting(log()); }
    void TearDown() override { DebugLog::overridePathForTesting({}); }
    fs::path log() const { return dir_.path() / "kestrelia.log"; }
    fs::path older() const { return dir_.path() / "kestrelia.log.1"; }
    // A file of exactly `size` bytes made of whole lines in the log's own format.
    void prefill(const fs::path& p, std::uintmax_t size, const std::string& tag = "prefill") {
        // Lines of 100 bytes; the first one takes the remainder so the total is exact.
        const std::string head = "[2025-03-01T08:15:30Z] [" + tag + "] ";
        std::string data;
        data.reserve(size);
        // A remainder is added to a full line, not written alone, because a line shorter than its
        // head would make the padding length underflow. For 10,000,001 bytes the first line has
        // 101 and 99,999 lines of 100 follow. With the default tag the head is 33 bytes, so the
        // size must be 0 or at least 34.
        std::uintmax_t first = size % 100 + (size >= 100 ? 100 : 0);
        auto line = [&](std::uintmax_t len) {
            // Reached for size 0, which leaves an empty file.
            if (len == 0) return;
            data += head + std::string(len - head.size() - 1, 'p') + "\n";
        };
        line(first);
        while (data.size() < size)
            line(100);
        std::ofstream(p, std::ios::binary) << data;
        ASSERT_EQ(fs::file_size(p), size);
    }
    // As a member it is built before SetUp and destroyed after TearDown, so the log has been
    // pointed elsewhere before this object goes.
    test::TempDir dir_;
};

TEST_F(DebugLogTest, LineFormat) {
    const std::vector<std::string> messages = {"[Tag] hello", "", "  spaced  ", "中文 ✓"};
    for (const auto& m : messages)
        debugLog(m);
    std::string expected = flushedText(log());
    // The position moves over one stamp and one message at a time. The first line takes 23 + 11 +
    // 1 = 35 bytes, so the second stamp must begin at 35. Ending exactly at the text's size shows
    // that nothing else was written.
    std::size_t pos = 0;
    for (const auto& m : messages) {
        std::smatch match;
        // A named string is needed because the match keeps iterators into the text it searched.
        std::string rest = expected.substr(pos);
        ASSERT_TRUE(std::regex_search(rest, match, kStamp, std::regex_constants::match_continuous)) << rest;
        pos += match.length(0);
        ASSERT_EQ(expected.substr(pos, m.size() + 1), m + "\n");
        pos += m.size() + 1;
    }
    EXPECT_EQ(pos, expected.size());
    struct stat st {};
    ASSERT_EQ(::stat(log().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Holds a message as passed in and the text expected after the stamp. Both are std::string because
// one message contains a NUL byte.
struct EscapeCase {
    const char* name;
    std::string message;
    std::string written;
};

// WithParamInterface adds only the parameter; TestWithParam would bring in a second testing::Test
// base beside the fixture's.
class DebugLogEscape : public DebugLogTest, public ::testing::WithParamInterface<EscapeCase> {};

// Whatever a device name, a file or a peer's answer holds, one call writes exactly one line, and
// the control characters in it show as escapes.
TEST_P(DebugLogEscape, OneCallWritesOneLine) {
    debugLog(GetParam().message);
    debugLog("[Test] after");
    const std::string text = flushedText(log());
    const auto lines = linesOf(log());
    // A raw line feed in the first message would give three lines, and a missing terminator would
    // join the two calls into one.
    ASSERT_EQ(lines.size(), 2u) << text;
    std::smatch match;
    ASSERT_TRUE(std::regex_search(lines[0], match, kStamp, std::regex_constants::match_continuous));
    EXPECT_EQ(lines[0].substr(match.length(0)), GetParam().written);
    EXPECT_TRUE(std::regex_search(lines[1], std::regex(R"(\] \[Test\] after$)")));
}

INSTANTIATE_TEST_SUITE_P(
    Controls, DebugLogEscape,
    ::testing::Values(EscapeCase{"FakeLine", "[Tonewand] product=x\n[2026-01-01T00:00:00Z] [Auth] fake line",
                                 "[Tonewand] product=x\\n[2026-01-01T00:00:00Z] [Auth] fake line"},
                      EscapeCase{"CarriageReturn", "a\rb\r\nc", "a\\rb\\r\\nc"},
                      EscapeCase{"TabEscNulDel", std::string("t\tx\x1b[31m\0z\x7f", 11),
                                 "t\\tx\\x1b[31m\\x00z\\x7f"},
                      EscapeCase{"C1Controls", "a\u0085b\u009bc", "a\\u0085b\\u009bc"},
                      EscapeCase{"IllFormedBytes", "x\xff\xc3y", "x\\xff\\xc3y"},
                      EscapeCase{"TextKeptAsItIs", "中文 ✓ é \u2028 \\n", "中文 ✓ é \u2028 \\n"},
                      EscapeCase{"TrailingLineFeed", "done\n", "done\\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A long message full of line feeds is cut between whole escapes, never inside one.
TEST_F(DebugLogTest, CutKeepsEscapesWhole) {
    std::string message = "[Test] ";
    while (message.size() < 10'000)
        message += "ab\n";
    debugLog(message);
    const auto lines = linesOf(log());
    ASSERT_EQ(lines.size(), 1u);
    // The added 1 counts the line feed, which getline removed, so the cap of 4096 covers the whole
    // line on disk.
    EXPECT_LE(lines[0].size() + 1, 4096u);
    // The ellipsis is three bytes in UTF-8, which makes the mark nine bytes long.
    const std::string mark = "\xE2\x80\xA6 (cut)";
    ASSERT_TRUE(lines[0].ends_with(mark));
    const auto start = lines[0].find("] [Test] ");
    ASSERT_NE(start, std::string::npos);
    // The 9 skips the text found above, "] [Test] ", so the body holds only the escaped message
    // without stamp, tag or mark.
    const std::string body = lines[0].substr(start + 9, lines[0].size() - mark.size() - start - 9);
    std::string escaped;
    // Builds the four-byte pattern to at least the body's length and compares the prefix. A cut
    // after 'a' or 'b' is fine; one between the backslash and its 'n' is not.
    while (escaped.size() < body.size())
        escaped += "ab\\n";
    EXPECT_EQ(body, escaped.substr(0, body.size()));
    EXPECT_FALSE(body.ends_with("\\"));
}

TEST_F(DebugLogTest, TimeStampIsCurrentUtc) {
    // Rounded down because the stamp has no fraction: a line written at 12:00:00.7 is stamped
    // 12:00:00, which would seem earlier than an unrounded start.
    const auto before = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    debugLog("x");
    const auto after = std::chrono::system_clock::now();
    std::string line = flushedText(log());
    std::tm tm{};
    ASSERT_NE(strptime(line.c_str(), "[%Y-%m-%dT%H:%M:%SZ]", &tm), nullptr);
    // timegm reads the fields as UTC; mktime would shift them by the local time zone.
    const auto stamp = std::chrono::system_clock::from_time_t(timegm(&tm));
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
}

struct RotationCase {
    std::uintmax_t startSize;
    bool rotates;
};

class DebugLogRotation : public DebugLogTest, public ::testing::WithParamInterface<RotationCase> {};

TEST_P(DebugLogRotation, RotatesOnlyAboveTenMillionBytes) {
    prefill(log(), GetParam().startSize);
    // This earlier file shows both outcomes: a rotation must replace it, and a line that causes
    // none must leave it alone.
    std::ofstream(older()) << "an even older generation\n";
    debugLog("[Test] next");
    DebugLog::flush();
    if (GetParam().rotates) {
        // The full file is moved aside unchanged, so its size is still the starting one and the
        // new line is alone in the fresh log. The size is judged before the line is added: at
        // exactly the limit the line still goes into the old file, which then exceeds it.
        EXPECT_EQ(fs::file_size(older()), GetParam().startSize);
        auto lines = linesOf(log());
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(std::regex_search(lines[0], kStamp));
        EXPECT_NE(lines[0].find("] [Test] next"), std::string::npos);
    } else {
        EXPECT_EQ(flushedText(older()), "an even older generation\n");
        EXPECT_GT(fs::file_size(log()), GetParam().startSize);
        EXPECT_NE(linesOf(log()).back().find("] [Test] next"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Boundary, DebugLogRotation,
                         ::testing::Values(RotationCase{0, false}, RotationCase{kLimit - 1, false},
                                           RotationCase{kLimit, false}, RotationCase{kLimit + 1, true},
                                           RotationCase{kLimit + 5000, true}));

TEST_F(DebugLogTest, ConcurrentWritersAcrossOneRotationLoseNoLine) {
    // 16,000 lines of about 60 bytes cross the limit once and cannot fill a second file.
    constexpr int kThreads = 8, kPerThread = 2000;
    // Leaves 300,000 bytes of room. At about 50 bytes a line that is used up after some 6,000 of
    // the 16,000 lines, so the rotation happens while the threads are still writing.
    prefill(log(), kLimit - 300'000);
    const auto prefillLines = linesOf(log()).size();

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kPerThread; ++i)
                debugLog("[Worker] t=" + std::to_string(t) + " i=" + std::to_string(i) + " payload");
        });
    // All threads are joined before the flush, so every line has been handed over by the time the
    // files are read.
    for (auto& th : threads)
        th.join();
    DebugLog::flush();

    ASSERT_TRUE(fs::exists(older()));
    EXPECT_GT(fs::file_size(older()), kLimit);
    EXPECT_LE(fs::file_size(log()), kLimit);

    const std::regex workerLine(
        R"(\[\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z\] \[Worker\] t=(\d) i=(\d+) payload)");
    std::set<std::pair<int, int>> seen;
    std::size_t prefillSeen = 0;
    for (const fs::path& p : {older(), log()}) {
        for (const auto& line : linesOf(p)) {
            std::smatch m;
            if (line.rfind("[2025-03-01T08:15:30Z] [prefill] ", 0) == 0) {
                ++prefillSeen;
                continue;
            }
            ASSERT_TRUE(std::regex_match(line, m, workerLine)) << "malformed line in " << p << ": " << line;
            // Each pair of thread and index may be inserted once. With no duplicates and the count
            // checked below, no line was lost. One digit is enough for the thread, which runs from
            // 0 to 7.
            EXPECT_TRUE(seen.emplace(std::stoi(m[1]), std::stoi(m[2])).second) << "duplicate: " << line;
        }
    }
    EXPECT_EQ(prefillSeen, prefillLines);
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kPerThread));
    // Each thread's lines stay in its own order across both files.
    std::vector<int> lastOfThread(kThreads, -1);
    // The older file is read first because it holds the earlier lines.
    for (const fs::path& p : {older(), log()})
        for (const auto& line : linesOf(p)) {
            std::smatch m;
            if (!std::regex_match(line, m, workerLine)) continue;
            int t = std::stoi(m[1]), i = std::stoi(m[2]);
            // Starting from -1, each thread's first line must be 0 and each later one exactly one
            // higher, so a gap or a swap shows. Lines of different threads may interleave freely.
            EXPECT_EQ(i, lastOfThread[t] + 1);
            lastOfThread[t] = i;
        }
}

// Paths the log cannot or must not write: the call returns at once, nothing is created or
// changed there, and the log works again as soon as it points somewhere usable.
TEST_F(DebugLogTest, UnusablePathsLoseTheLineAndChangeNothing) {
    const fs::path victim = dir_.path() / "victim";
    std::ofstream(victim) << "untouched";
    ::chmod(victim.c_str(), 0644);
    fs::create_symlink(victim, dir_.path() / "link.log");
    fs::create_directory(dir_.path() / "folder.log");
    // No process reads this FIFO, so a plain blocking open for writing would hang the test here.
    ASSERT_EQ(::mkfifo((dir_.path() / "fifo.log").c_str(), 0600), 0);
    for (const fs::path& bad : {dir_.path() / "no/such/folder/kestrelia.log", dir_.path() / "folder.log",
                                dir_.path() / "link.log", dir_.path() / "fifo.log"}) {
        DebugLog::overridePathForTesting(bad);
        debugLog("lost");  // must neither throw, block nor follow the link
        DebugLog::flush();
    }
    EXPECT_EQ(flushedText(victim), "untouched");
    struct stat st {};
    ASSERT_EQ(::stat(victim.c_str(), &st), 0);
    // The victim was given 0644 explicitly, whatever the umask. Had the log followed the link and
    // made the file private, the mode would now be 0600.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_TRUE(fs::is_empty(dir_.path() / "folder.log"));
    EXPECT_FALSE(fs::exists(dir_.path() / "no"));

    DebugLog::overridePathForTesting(log());
    debugLog("back");
    const auto lines = linesOf(log());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("] back"), std::string::npos);
}

TEST_F(DebugLogTest, AnExistingLogOfOursBecomesPrivate) {
    std::ofstream(log()) << "[2025-03-01T08:15:30Z] earlier\n";
    ASSERT_EQ(::chmod(log().c_str(), 0644), 0);
    // Writing to the existing file tightens its mode and appends, so the earlier line is kept.
    debugLog("now");
    DebugLog::flush();
    struct stat st {};
    ASSERT_EQ(::stat(log().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(linesOf(log()).size(), 2u);
}

struct LongLineCase {
    const char* name;
    std::string unit;  // repeated to well over the cap
};

class DebugLogLongLine : public DebugLogTest, public ::testing::WithParamInterface<LongLineCase> {};

// One huge message (a 15 MB token, say) makes one line of at most 4 KiB, cut between characters.
TEST_P(DebugLogLongLine, IsCutAtACharacterBoundary) {
    std::string message = "[Test] ";
    // A little over 1 MiB, far above the cap whatever the size of the unit.
    while (message.size() < (1u << 20))
        message += GetParam().unit;
    debugLog(message);
    debugLog("next");
    const std::string text = flushedText(log());
    const auto lines = linesOf(log());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_LE(lines[0].size() + 1, 4096u);
    // The lower bound catches a cut that throws away much more than the cap demands.
    EXPECT_GT(lines[0].size(), 4000u);
    const std::string mark = "\xE2\x80\xA6 (cut)";
    ASSERT_GE(lines[0].size(), mark.size());
    EXPECT_EQ(lines[0].substr(lines[0].size() - mark.size()), mark);
    // Everything before the mark is whole repetitions of complete characters.
    const std::string body = lines[0].substr(lines[0].find("[Test] ") + 7);
    const std::string kept = body.substr(0, body.size() - mark.size());
    // Each unit is a single character of one to four bytes, so a remainder would mean a split
    // character. At most 4096 - 1 - 23 - 7 - 9 = 4056 bytes remain for the body after line feed,
    // stamp, tag and mark.
    EXPECT_EQ(kept.size() % GetParam().unit.size(), 0u) << kept.size();
    // The 7 skips "[Test] " in the original message.
    EXPECT_EQ(kept, message.substr(7, kept.size()));
    EXPECT_TRUE(std::regex_search(lines[1], std::regex(R"(\] next$)")));
}

INSTANTIATE_TEST_SUITE_P(Scripts, DebugLogLongLine,
                         ::testing::Values(LongLineCase{"Ascii", "x"}, LongLineCase{"TwoByte", "\xC3\xA9"},
                                           LongLineCase{"ThreeByte", "\xE4\xB8\xAD"},
                                           LongLineCase{"FourByte", "\xF0\x9F\x98\x80"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The folder choice, made once per process (reset here between cases).
class DebugLogFolder : public ::testing::Test {
protected:
    // Clears a choice left by an earlier test. The temporary home is already in place, because
    // members are built before SetUp, so the next log call chooses within it.
    void SetUp() override { DebugLog::overridePathForTesting({}); }
    void TearDown() override { DebugLog::overridePathForTesting({}); }
    test::TempHome home_;
};

TEST_F(DebugLogFolder, WithoutProjectFolderCreatesTheStateFolder) {
    // The state folder must be missing at first, or the test could not show that logging creates
    // it.
    ASSERT_FALSE(fs::exists(AppPaths::stateDir()));
    debugLog("first");
    const fs::path expected = home_.path() / ".local/state/KestreliaHost/kestrelia.log";
    EXPECT_EQ(DebugLog::logFile(), expected);
    auto lines = linesOf(expected);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(std::regex_search(lines[0], kStamp));
    EXPECT_FALSE(fs::exists(home_.path() / "Documents"));
}

// The project path has to be a folder, not merely exist; a plain file there is passed over and
// keeps its content.
TEST_F(DebugLogFolder, ProjectFolderAsPlainFileUsesTheStateFolder) {
    fs::create_directories(home_.path() / "Documents/Projects");
    std::ofstream(home_.path() / "Documents/Projects/Brightmoor") << "not a folder";
    debugLog("x");
    EXPECT_EQ(DebugLog::logFile(), AppPaths::stateDir() / "kestrelia.log");
    EXPECT_EQ(flushedText(home_.path() / "Documents/Projects/Brightmoor"), "not a folder");
}

TEST_F(DebugLogFolder, ExistingProjectFolderIsUsed) {
    const fs::path project = home_.path() / "Documents/Projects/Brightmoor";
    fs::create_directories(project);
    debugLog("x");
    EXPECT_EQ(DebugLog::logFile(), project / "kestrelia.log");
    EXPECT_EQ(linesOf(project / "kestrelia.log").size(), 1u);
    // The state folder is a fallback and is not created when the project folder serves.
    EXPECT_FALSE(fs::exists(AppPaths::stateDir()));
}

TEST_F(DebugLogFolder, ChoiceIsFixedAfterFirstUse) {
    debugLog("before");
    const fs::path first = DebugLog::logFile();
    // The preferred folder appears only after the first line has settled the choice, so both lines
    // must end up in the first file.
    fs::create_directories(home_.path() / "Documents/Projects/Brightmoor");
    debugLog("after");
    EXPECT_EQ(DebugLog::logFile(), first);
    EXPECT_EQ(linesOf(first).size(), 2u);
    EXPECT_FALSE(fs::exists(home_.path() / "Documents/Projects/Brightmoor/kestrelia.log"));
}

}  // namespace
}  // namespace kh
