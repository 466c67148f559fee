// The rollout tail reader against real files: partial lines, oversized lines, files replaced and
// truncated under it, and a writer thread appending while the reader refreshes.

#include "agents/monitors/codex_jsonl_tail_reader.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <thread>
#include <vector>

namespace kh {
namespace {

namespace fs = std::filesystem;
constexpr std::int64_t kBound = CodexJSONLTailReader::kDefaultMaxTailBytes;

void writeFile(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

void appendFile(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::app);
    out << bytes;
}

// A line of exactly `size` bytes including its line feed.
std::string line(int n, std::size_t size = 10) {
    std::string s = "L" + std::to_string(n) + ":";
    if (s.size() + 1 < size) s.append(size - 1 - s.size(), 'x');
    return s + "\n";
}

std::string lines(int from, int to, std::size_t size = 10) {
    std::string s;
    for (int i = from; i < to; ++i)
        s += line(i, size);
    return s;
}

class TailReaderTest : public ::testing::Test {
protected:
    test::TempDir dir;
    std::string path = (dir.path() / "rollout.jsonl").string();
    CodexJSONLTailReader reader;
};

TEST_F(TailReaderTest, NewFileThenNothingNew) {
    writeFile(path, lines(0, 10));
    auto snap = reader.refresh(path);
    ASSERT_TRUE(snap);
    EXPECT_EQ(snap->tail, lines(0, 10));
    EXPECT_EQ(snap->bytesRead, 100);
    EXPECT_TRUE(snap->wasReset);
    EXPECT_TRUE(snap->hasNewLines);

    auto again = reader.refresh(path);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->tail, lines(0, 10));
    EXPECT_EQ(again->bytesRead, 0);
    EXPECT_FALSE(again->wasReset);
    EXPECT_FALSE(again->hasNewLines);
}

TEST_F(TailReaderTest, PartialLineHeldBackUntilFinished) {
    writeFile(path, lines(0, 3) + "{\"half\":");
    EXPECT_EQ(reader.refresh(path)->tail, lines(0, 3));

    appendFile(path, "1,\"more\"");  // still no line feed
    auto snap = reader.refresh(path);
    EXPECT_EQ(snap->tail, lines(0, 3));
    EXPECT_FALSE(snap->hasNewLines);
    EXPECT_EQ(reader.cursor(path)->partialLine, "{\"half\":1,\"more\"");

    appendFile(path, "}\n" + line(3));
    snap = reader.refresh(path);
    EXPECT_TRUE(snap->hasNewLines);
    EXPECT_EQ(snap->tail, lines(0, 3) + "{\"half\":1,\"more\"}\n" + line(3));
    EXPECT_TRUE(reader.cursor(path)->partialLine.empty());
}

TEST_F(TailReaderTest, LargeNewFileReadsOnlyTheBoundAndDropsTheCutLine) {
    const std::string content = lines(0, 10'000, 105);  // 1,050,000 bytes
    writeFile(path, content);
    auto snap = reader.refresh(path);
    ASSERT_TRUE(snap);
    EXPECT_LE(snap->tail.size(), static_cast<std::size_t>(kBound - 1));
    EXPECT_EQ(snap->tail.back(), '\n');
    // The tail is exactly the file's last complete lines after the first line feed in its last 256 KiB.
    const std::size_t windowStart = content.size() - kBound;
    const std::size_t firstLf = content.find('\n', windowStart);
    EXPECT_EQ(snap->tail, content.substr(firstLf + 1));
    EXPECT_EQ(reader.cursor(path)->offset, content.size());
}

TEST_F(TailReaderTest, FileOfExactlyTheBoundIsReadWhole) {
    const std::string content = lines(0, 1024, 256);  // 262,144 bytes
    ASSERT_EQ(content.size(), static_cast<std::size_t>(kBound));
    writeFile(path, content);
    EXPECT_EQ(reader.refresh(path)->tail, content);
}

TEST_F(TailReaderTest, OversizedLineIsSkippedWithALogLineAndLinesFlowAgain) {
    test::LogCapture log;
    // A file larger than the bound whose last 256 KiB hold no line feed.
    writeFile(path, line(0) + std::string(300 * 1024, 'a'));
    auto snap = reader.refresh(path);
    ASSERT_TRUE(snap);
    EXPECT_TRUE(snap->tail.empty());
    EXPECT_TRUE(snap->wasReset);
    EXPECT_TRUE(reader.cursor(path)->discardingOversizedLine);

    appendFile(path, std::string(1000, 'a'));
    EXPECT_TRUE(reader.refresh(path)->tail.empty());
    appendFile(path, "tail-of-big}\n" + lines(1, 4));
    snap = reader.refresh(path);
    EXPECT_EQ(snap->tail, lines(1, 4));
    EXPECT_TRUE(snap->hasNewLines);

    // A partial line that grows past the bound.
    appendFile(path, std::string(200 * 1024, 'b'));
    EXPECT_EQ(reader.refresh(path)->tail, lines(1, 4));
    appendFile(path, std::string(100 * 1024, 'b'));
    EXPECT_EQ(reader.refresh(path)->tail, lines(1, 4));
    EXPECT_TRUE(reader.cursor(path)->discardingOversizedLine);
    EXPECT_TRUE(reader.cursor(path)->partialLine.empty());
    appendFile(path, "b\n" + line(4));
    EXPECT_EQ(reader.refresh(path)->tail, lines(1, 5));

    // A 300 KiB line that arrives whole between two refreshes is dropped as well.
    appendFile(path, std::string(300 * 1024, 'c') + "\n" + line(5));
    EXPECT_EQ(reader.refresh(path)->tail, line(5));

    std::size_t logged = 0;
    for (const auto& l : log.lines())
        if (l == "[CodexMonitor] skipped a line over 262144 bytes in " + path) ++logged;
    EXPECT_EQ(logged, 3u);
}

// A log that grew by megabytes between two refreshes is read in pieces: the tail is its last
// lines, within the bound, exactly as if it had been read at once.
TEST_F(TailReaderTest, LargeGrowthBetweenRefreshes) {
    writeFile(path, lines(0, 10, 105));
    reader.refresh(path);
    const std::string grown = lines(10, 60'000, 105);  // about 6 MiB
    appendFile(path, grown + "partial");
    auto snap = reader.refresh(path);
    ASSERT_TRUE(snap);
    EXPECT_EQ(snap->bytesRead, static_cast<std::int64_t>(grown.size() + 7));
    const std::string all = lines(0, 60'000, 105);
    const std::size_t firstLf = all.find('\n', all.size() - kBound);
    EXPECT_EQ(snap->tail, all.substr(firstLf + 1));
    EXPECT_EQ(reader.cursor(path)->partialLine, "partial");
    EXPECT_EQ(reader.cursor(path)->offset, all.size() + 7);
}

TEST_F(TailReaderTest, ReplacedFileIsReadAfreshEvenWhenLarger) {
    writeFile(path, lines(0, 5));
    reader.refresh(path);
    const std::string tmp = path + ".tmp";
    writeFile(tmp, lines(100, 120));
    fs::rename(tmp, path);
    auto snap = reader.refresh(path);
    EXPECT_TRUE(snap->wasReset);
    EXPECT_EQ(snap->tail, lines(100, 120));
}

TEST_F(TailReaderTest, TruncatedInPlaceIsReadAfresh) {
    writeFile(path, lines(0, 20));
    reader.refresh(path);
    ASSERT_EQ(::truncate(path.c_str(), 0), 0);
    appendFile(path, lines(50, 52));
    auto snap = reader.refresh(path);
    EXPECT_TRUE(snap->wasReset);
    EXPECT_EQ(snap->tail, lines(50, 52));
}

TEST_F(TailReaderTest, RewrittenInPlaceToAtLeastTheOffsetReadsOnFromTheOffset) {
    writeFile(path, lines(0, 2));
    reader.refresh(path);
    {
        const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
        ASSERT_GE(fd, 0);
        const std::string replacement = lines(10, 12) + line(12);
        ASSERT_EQ(::write(fd, replacement.data(), replacement.size()),
                  static_cast<ssize_t>(replacement.size()));
        ::close(fd);
    }
    // Same identity, larger than the old offset: the contents are not compared.
    EXPECT_EQ(reader.refresh(path)->tail, lines(0, 2) + line(12));
}

TEST_F(TailReaderTest, VanishedPathKeepsItsCursorUntilRetainDropsIt) {
    writeFile(path, lines(0, 3));
    reader.refresh(path);
    fs::remove(path);
    EXPECT_FALSE(reader.refresh(path));
    EXPECT_NE(reader.cursor(path), nullptr);
    reader.retain({path});
    EXPECT_NE(reader.cursor(path), nullptr);
    reader.retain({});
    EXPECT_EQ(reader.cursor(path), nullptr);
}

TEST_F(TailReaderTest, UnreadableThingsGiveNothing) {
    EXPECT_FALSE(reader.refresh((dir.path() / "missing.jsonl").string()));
    EXPECT_FALSE(reader.refresh(dir.path().string()));  // a folder
    const auto loop = dir.path() / "loop.jsonl";
    fs::create_symlink(loop, loop);
    EXPECT_FALSE(reader.refresh(loop.string()));
    EXPECT_EQ(reader.cursorCount(), 0u);
}

TEST(TailReaderTrim, DropsOldestLinesToStayBelowTheBound) {
    std::string buf = "aaaa\nbbbb\ncccc\n";  // 15 bytes
    CodexJSONLTailReader::trimCompleteTail(buf, 15);
    EXPECT_EQ(buf, "aaaa\nbbbb\ncccc\n");
    CodexJSONLTailReader::trimCompleteTail(buf, 10);  // window "bbb\ncccc\n" -> after its first LF
    EXPECT_EQ(buf, "cccc\n");
    buf = "aaaa\nbbbb\n";
    CodexJSONLTailReader::trimCompleteTail(buf, 5);  // window "bbbb\n" starts at a line start
    EXPECT_EQ(buf, "");
    buf = "aaaaaaaaaa\n";
    CodexJSONLTailReader::trimCompleteTail(buf, 4);
    EXPECT_EQ(buf, "");
}

// A writer thread plays an agent: appends in odd-sized pieces (lines split anywhere), a 300 KiB
// line, a new file renamed into place and a truncation, while the reader refreshes all the time.
// Between checkpoints every tail must consist only of complete lines that were written, within the
// bound; at each checkpoint it must be exactly the expected lines.
TEST_F(TailReaderTest, WriterThreadAppendsRenamesAndTruncatesWhileReaderRefreshes) {
    test::LogCapture log;
    std::set<std::string> known;  // every complete small line ever written
    std::vector<std::vector<std::string>> expected(4);
    int n = 0;
    auto makeLines = [&](int count, std::vector<std::string>& into) {
        std::string out;
        for (int i = 0; i < count; ++i) {
            const int id = n++;
            std::string l =
                "{\"n\":" + std::to_string(id) + ",\"pad\":\"" + std::string(40 + id % 70, 'p') + "\"}\n";
            known.insert(l);
            into.push_back(l);
            out += l;
        }
        return out;
    };
    const std::string phase0 = makeLines(300, expected[0]);
    const std::string partial = "{\"n\":\"partial\",";
    const std::string partialRest = "\"done\":true}\n";
    known.insert(partial + partialRest);
    const std::string big = "{\"big\":\"" + std::string(300 * 1024, 'B') + "\"}\n";
    std::vector<std::string> phase1Lines;
    const std::string phase1 = makeLines(10, phase1Lines);
    const std::string phase2 = makeLines(50, expected[2]);
    const std::string phase3 = makeLines(5, expected[3]);

    std::atomic<int> written{-1};  // last phase the writer finished
    std::atomic<int> checked{-1};  // last phase the reader verified
    std::thread writer([&] {
        std::mt19937 rng(7);
        auto dribble = [&](const std::string& bytes) {
            const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600);
            for (std::size_t pos = 0; pos < bytes.size();) {
                const std::size_t chunk = std::min<std::size_t>(bytes.size() - pos, 1 + rng() % 3000);
                if (::write(fd, bytes.data() + pos, chunk) != static_cast<ssize_t>(chunk)) break;
                pos += chunk;
                if (rng() % 4 == 0) std::this_thread::yield();
            }
            ::close(fd);
        };
        auto waitChecked = [&](int phase) {
            while (checked.load() < phase)
                std::this_thread::yield();
        };
        dribble(phase0 + partial);
        written = 0;
        waitChecked(0);
        dribble(partialRest + big + phase1);
        written = 1;
        waitChecked(1);
        const std::string tmp = path + ".new";
        writeFile(tmp, phase2);
        fs::rename(tmp, path);
        written = 2;
        waitChecked(2);
        ASSERT_EQ(::truncate(path.c_str(), 0), 0);
        dribble(phase3);
        written = 3;
    });

    auto verifyInvariants = [&](const std::string& tail) {
        ASSERT_LE(tail.size(), static_cast<std::size_t>(kBound));
        if (tail.empty()) return;
        ASSERT_EQ(tail.back(), '\n');
        for (std::size_t pos = 0; pos < tail.size();) {
            const auto lf = tail.find('\n', pos);
            ASSERT_TRUE(known.contains(tail.substr(pos, lf + 1 - pos))) << "unexpected line at " << pos;
            pos = lf + 1;
        }
    };
    auto join = [](const std::vector<std::string>& ls) {
        std::string s;
        for (const auto& l : ls)
            s += l;
        return s;
    };
    for (int phase = 0; phase < 4; ++phase) {
        while (written.load() < phase) {
            if (auto snap = reader.refresh(path)) verifyInvariants(snap->tail);
        }
        auto snap = reader.refresh(path);
        ASSERT_TRUE(snap);
        verifyInvariants(snap->tail);
        if (phase == 1) {
            // The old lines stay unless the 300 KiB line was read in one piece and trimmed them
            // away; either way the tail ends with the new lines and never holds the big line.
            std::vector<std::string> all = expected[0];
            all.push_back(partial + partialRest);
            all.insert(all.end(), phase1Lines.begin(), phase1Lines.end());
            const std::string full = join(all);
            EXPECT_TRUE(full.ends_with(snap->tail));
            EXPECT_TRUE(snap->tail.ends_with(join(phase1Lines)));
        } else {
            EXPECT_EQ(snap->tail, join(expected[static_cast<std::size_t>(phase)])) << "phase " << phase;
        }
        checked = phase;
    }
    writer.join();
    bool loggedBig = false;
    for (const auto& l : log.lines())
        loggedBig |= l == "[CodexMonitor] skipped a line over 262144 bytes in " + path;
    EXPECT_TRUE(loggedBig);
}

}  // namespace
}  // namespace kh
