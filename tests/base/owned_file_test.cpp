// The rule for the files the application keeps for the user: what cannot be used is moved aside
// or left alone, never written over, and every such event is reported once.
#include "base/owned_file.h"

#include "base/atomic_file.h"
#include "support/temp_home.h"
#include "support/test_files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <functional>

namespace kh {
namespace {

namespace fs = std::filesystem;
using Kind = OwnedFileProblem::Kind;

// A directory iterator returns entries in no fixed order, so the names are sorted before tests
// compare the result with an exact list. Only file names are kept, which makes a stray copy or
// temporary file show up as an extra entry.
std::vector<fs::path> entriesOf(const fs::path& folder) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(folder))
        out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
}

// Runs `body` in a child process under uid 65534; true when it returned true.
bool succeedsAsNobody(const std::function<bool()>& body) {
    // The child works on a copy of this process's memory. Problems recorded by `body` never reach
    // the parent's list, and a failed EXPECT there would be lost, so `body` must put all it checks
    // into its return value.
    const pid_t child = ::fork();
    if (child == 0) {
        // The group is changed first, because after setuid has given up root the setgid call would
        // be refused. `_exit` ends the child without running the destructors and exit handlers it
        // inherited from the test program.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(100);
        ::_exit(body() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // Exit codes 1 and 100 and death by a signal all count as false, so a crash inside `body`
    // fails the test.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The problem list is reached through static calls and outlives each OwnedFile, so it is cleared
// on both sides of a test. Without that, checks such as `all()` being empty would depend on which
// tests ran before.
class OwnedFileTest : public ::testing::Test {
protected:
    void SetUp() override { OwnedFileProblems::clearForTesting(); }
    void TearDown() override { OwnedFileProblems::clearForTesting(); }
    test::TempDir dir_;
    // Built from `dir_`, so it must stay declared after it: members are initialised in declaration
    // order.
    fs::path file_ = dir_.path() / "store.json";
};

TEST_F(OwnedFileTest, AMissingFileMayBeWrittenAndIsNoProblem) {
    OwnedFile f(file_, 100, "[Test]");
    EXPECT_FALSE(f.load());
    // An empty result from load() does not by itself forbid writing; mayWrite() tells a file that
    // is absent from one that must be kept.
    EXPECT_TRUE(f.mayWrite());
    EXPECT_FALSE(f.problem());
    EXPECT_TRUE(OwnedFileProblems::all().empty());
}

TEST_F(OwnedFileTest, AReadableFileIsReturnedWhole) {
    test::writeFile(file_, "{\"a\":1}");
    OwnedFile f(file_, 100, "[Test]");
    EXPECT_EQ(f.load().value_or(""), "{\"a\":1}");
    EXPECT_TRUE(f.mayWrite());
}

// One way for a file to end up moved aside. `cap` is the size limit given to OwnedFile, `reject`
// says whether the test itself refuses the loaded bytes, and `tag` is the word expected in the new
// file name.
struct AsideCase {
    const char* name;
    std::size_t cap;
    bool reject;
    Kind kind;
    const char* tag;
};

class MovedAside : public OwnedFileTest, public ::testing::WithParamInterface<AsideCase> {};

TEST_P(MovedAside, TheUsersBytesAreKeptUnderANameThatSaysWhy) {
    const AsideCase& c = GetParam();
    // These are 24 bytes. With a cap of 10 the load itself raises the problem; with a cap of 100
    // the bytes are returned and only reject() raises it.
    test::writeFile(file_, "not json, but the user's");
    OwnedFile f(file_, c.cap, "[Test]");
    if (const auto bytes = f.load(); bytes && c.reject) f.reject("not valid JSON");
    ASSERT_TRUE(f.problem());
    EXPECT_EQ(f.problem()->kind, c.kind);
    // Writing is allowed again because the user's bytes now lie under another name and the
    // original path is free.
    EXPECT_TRUE(f.mayWrite());
    EXPECT_FALSE(fs::exists(file_));
    const fs::path moved = f.problem()->movedTo;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test,
    // for example for "store.json.too-large-". What follows the last dash is left open.
    EXPECT_EQ(moved.filename().string().rfind(std::string("store.json.") + c.tag + "-", 0), 0u) << moved;
    EXPECT_EQ(readWholeFile(moved).value_or(""), "not json, but the user's");
    EXPECT_EQ(OwnedFileProblems::all(), std::vector{*f.problem()});
}

INSTANTIATE_TEST_SUITE_P(Files, MovedAside,
                         ::testing::Values(AsideCase{"tooLarge", 10, false, Kind::tooLarge, "too-large"},
                                           AsideCase{"undecodable", 100, true, Kind::undecodable, "corrupt"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A file read by an ordinary user in a folder that user may not change (root may change any).
TEST_F(OwnedFileTest, AFileThatCannotBeMovedIsLeftAndNotWritten) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the reader as another user";
    test::writeFile(file_, "{broken");
    ASSERT_EQ(::chmod(file_.c_str(), 0644), 0);
    // With these modes uid 65534 can enter the folder and read the file, but cannot rename
    // anything in it. The load therefore succeeds and only the move fails.
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
    const bool ok = succeedsAsNobody([this] {
        OwnedFile f(file_, 100, "[Test]");
        if (!f.load()) return false;
        f.reject("not valid JSON");
        // An empty `movedTo` marks a file left in place. The kind still gives the first cause,
        // undecodable, and not the move that failed.
        return !f.mayWrite() && f.problem() && f.problem()->movedTo.empty() &&
               f.problem()->kind == Kind::undecodable;
    });
    EXPECT_TRUE(ok);
    EXPECT_EQ(entriesOf(dir_.path()), std::vector<fs::path>{"store.json"});
    EXPECT_EQ(readWholeFile(file_).value_or(""), "{broken");
}

TEST_F(OwnedFileTest, SomethingThatIsNotAFileIsLeftAlone) {
    // A folder at the file's path cannot be read as a file, yet it is neither renamed nor
    // replaced, and writing stays barred.
    fs::create_directory(file_);
    OwnedFile f(file_, 100, "[Test]");
    EXPECT_FALSE(f.load());
    EXPECT_FALSE(f.mayWrite());
    ASSERT_TRUE(f.problem());
    EXPECT_EQ(f.problem()->kind, Kind::unreadable);
    EXPECT_TRUE(fs::is_directory(file_));
    EXPECT_EQ(entriesOf(dir_.path()), std::vector<fs::path>{"store.json"});
}

// A file without permission, read by an ordinary user (root reads everything).
TEST_F(OwnedFileTest, AFileWithoutPermissionStaysInPlaceAndIsNotWritten) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the reader as another user";
    // The reader owns the folder and so could rename the file. That it stays in place is thus the
    // rule for unreadable files, not a lack of rights as in the test of the file that cannot be
    // moved.
    ASSERT_EQ(::chown(dir_.path().c_str(), 65534, 65534), 0);
    test::writeFile(file_, "the user's");
    // Mode 0 shuts out the owner too, unless the owner is root. The parent still runs as root and
    // can read the bytes back at the end.
    ASSERT_EQ(::chmod(file_.c_str(), 0), 0);
    ASSERT_EQ(::chown(file_.c_str(), 65534, 65534), 0);
    const bool ok = succeedsAsNobody([this] {
        OwnedFile f(file_, 100, "[Test]");
        return !f.load() && !f.mayWrite() && f.problem() && f.problem()->kind == Kind::unreadable &&
               f.problem()->movedTo.empty();
    });
    EXPECT_TRUE(ok);
    EXPECT_EQ(entriesOf(dir_.path()), std::vector<fs::path>{"store.json"});
    EXPECT_EQ(readWholeFile(file_).value_or(""), "the user's");
}

TEST_F(OwnedFileTest, TheListenerHearsEarlierProblemsFirstThenNewOnes) {
    test::writeFile(dir_.path() / "a.json", "{");
    OwnedFile a(dir_.path() / "a.json", 100, "[Test]");
    // This problem arises before any listener is set, so it can be heard only if setListener
    // passes on what is already in the list.
    if (a.load()) a.reject("truncated");
    std::vector<fs::path> heard;
    OwnedFileProblems::setListener([&](const OwnedFileProblem& p) { heard.push_back(p.file.filename()); });
    // 200 bytes against a cap of 100 make load() report a second problem, this time while the
    // listener is in place.
    test::writeFile(dir_.path() / "b.json", std::string(200, 'x'));
    OwnedFile b(dir_.path() / "b.json", 100, "[Test]");
    EXPECT_FALSE(b.load());
    EXPECT_EQ(heard, (std::vector<fs::path>{"a.json", "b.json"}));
}

// A store that keeps a file too large in place: not moved, not written, and said so.
TEST_F(OwnedFileTest, AFileTooLargeMayBeLeftWhereItIs) {
    test::writeFile(file_, std::string(200, 'x'));
    OwnedFile f(file_, 100, "[Test]", OwnedFile::TooLarge::leave);
    EXPECT_FALSE(f.load());
    // The large file still occupies the path, so a write would destroy it; compare the moved case,
    // where the path is free.
    EXPECT_FALSE(f.mayWrite());
    ASSERT_TRUE(f.problem());
    EXPECT_EQ(f.problem()->kind, Kind::tooLarge);
    EXPECT_TRUE(f.problem()->movedTo.empty());
    EXPECT_EQ(entriesOf(dir_.path()), std::vector<fs::path>{"store.json"});
}

// A store that reads its file at every operation uses one object: the file may be written again
// once it is readable (or gone), and the same problem met again is told once.
TEST_F(OwnedFileTest, ReadingAgainClearsTheBarAndTheSameProblemIsToldOnce) {
    test::writeFile(file_, std::string(200, 'x'));
    OwnedFile f(file_, 100, "[Test]", OwnedFile::TooLarge::leave);
    int heard = 0;
    OwnedFileProblems::setListener([&](const OwnedFileProblem&) { ++heard; });
    EXPECT_FALSE(f.load());
    // The second load meets the same problem: the bar stays, but the listener count and the list
    // both remain at one.
    EXPECT_FALSE(f.load());
    EXPECT_FALSE(f.mayWrite());
    EXPECT_EQ(heard, 1);
    EXPECT_EQ(OwnedFileProblems::all().size(), 1u);
    // Two bytes fit the cap, so the next load lifts the bar. Each load() decides anew whether
    // writing is allowed.
    test::writeFile(file_, "{}");
    EXPECT_EQ(f.load().value_or(""), "{}");
    EXPECT_TRUE(f.mayWrite());
    fs::remove(file_);
    EXPECT_FALSE(f.load());
    EXPECT_TRUE(f.mayWrite());
    // Neither the successful load nor the one that found no file was reported.
    EXPECT_EQ(heard, 1);
}

}  // namespace
}  // namespace kh
