/*
 * Checks how a project directory is turned into hotwords taken from its title, file and folder
 * names, source identifiers and dependency manifests. A fixture builds a small tree full of
 * awkward entries, and its tests run the walk directly, through the blocking call, and through the
 * main-thread path that relies on a cache and a worker. The cache outlives a single test, so the
 * fixture clears it first, and worker results have to be drained before they are looked at. The
 * other tests cover titles, walk limits and the word, name and manifest rules on small inputs.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>

#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <fstream>
#include <future>

#include "agents/hooks/hook_session.h"
#include "base/clock.h"
#include "base/serial_queue.h"
#include "recognition_boost/project_hotword_cache.h"
#include "recognition_boost/project_hotword_provider.h"
#include "support/temp_home.h"

using namespace kh;
using namespace std::chrono_literals;
using Strings = std::vector<std::string>;
namespace fs = std::filesystem;
using P = ProjectHotwordProvider;

namespace {

bool has(const Strings& list, const std::string& w) {
    return std::find(list.begin(), list.end(), w) != list.end();
}

// Missing parent folders are created on the way. A non-zero age moves the modification time into
// the past, so a test can decide which file is newer without sleeping.
void write(const fs::path& p, const std::string& content, int ageSeconds = 0) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    if (ageSeconds) {
        const auto t = fs::file_time_type::clock::now() - std::chrono::seconds(ageSeconds);
        fs::last_write_time(p, t);
    }
}

class ProjectTree : public ::testing::Test {
protected:
    void SetUp() override {
        P::resetCacheForTesting();
        root_ = tmp_.path() / "MyProj";
        write(root_ / "Makefile", "all:\n");
        write(root_ / "notes.md", "x");
        write(root_ / "data.json", "{}");
        write(root_ / "Views.generated.swift", "let generatedThing = 1");
        fs::create_directories(root_ / "user_profile-service");
        fs::create_directories(root_ / "a_b");
        write(root_ / "node_modules" / "pkg" / "index.js", "const hiddenModule = 1");
        write(root_ / "build" / "Out.swift", "let buildOutput = 1");
        write(root_ / "App.xcodeproj" / "Proj.swift", "let projThing = 1");
        write(root_ / "tests" / "FooTests.swift", "let testOnlyName = 1");
        write(root_ / "Sources" / "Main.swift",
              "import Foundation\nlet userId = 1; userId; userId; userid; userid; userid\n"
              "func fetchData() { let Idx = 1; let idx = 2; var tmp_ = 3; id2x; _123 }\n");
        write(root_ / "Sources" / "Older.swift", "let olderIdentifier = UserName\n", 3600);
        // After the loop the path ends in d8 and its parent is d7, so the two files below sit on
        // either side of the deepest level the walk may reach.
        fs::path deep = root_;
        for (int i = 1; i <= 8; ++i)
            deep /= "d" + std::to_string(i);
        write(deep.parent_path() / "Reachable.swift", "let reachableDepth = 1");  // depth 8
        write(deep / "TooDeep.swift", "let tooDeepName = 1");                     // depth 9
        write(root_ / ".hidden" / "Secret.swift", "let hiddenSecret = 1");
        write(outside_.path() / "Outside.swift", "let outsideSecret = 1");
        // The link back to the root would send a walk that follows links round in circles, and the
        // two links to the other temporary directory would bring in words from beyond the project.
        fs::create_directory_symlink(root_, root_ / "loop");
        fs::create_directory_symlink(outside_.path(), root_ / "outside");
        fs::create_symlink(outside_.path() / "Outside.swift", root_ / "Linked.swift");
        // Opening a named pipe for reading blocks until a writer appears. If the walk took
        // Pipe.swift for a readable source file, the test would hang here instead of failing.
        ASSERT_EQ(::mkfifo((root_ / "Pipe.swift").c_str(), 0600), 0);
        ASSERT_EQ(::mkfifo((root_ / "package.json.fifo").c_str(), 0600), 0);
        // The array under peerDependencies has the wrong shape for a dependency map; it must be
        // passed over without losing the words of the other two groups.
        write(
            root_ / "package.json",
            R"({"dependencies": {"react": "^18"}, "devDependencies": {"vitest": "1"}, "peerDependencies": []})");
        write(root_ / "Cargo.toml",
              "[package]\nname = \"x\"\n[dependencies]\nserde = { version = '1', features = ['derive'] }\n# "
              "tokio = '1'\n   # axum = 1\n[dev-dependencies]\nproptest = '1'\n");
        write(root_ / "requirements.txt",
              "requests>=2.31\r\nflask[async]==3.0\r\n# pinned\r\n-r base.txt\r\n");
    }

    kh::test::TempDir tmp_;
    kh::test::TempDir outside_;
    fs::path root_;
};

// Names and contents are judged apart. Links and pipes still give their own names as file words,
// but only regular source files become candidates for reading. Generated files, tests, links and
// pipes all drop out there, which leaves three.
TEST_F(ProjectTree, WalkPrunesAndNeverFollowsLinks) {
    const auto w = P::filesystemFallbackWords(root_);
    EXPECT_FALSE(w.stoppedEarly);
    for (const char* word :
         {"Makefile", "Views", "Main", "Older", "FooTests", "loop", "outside", "Linked", "Pipe", "Reachable"})
        EXPECT_TRUE(has(w.fileWords, word)) << word;
    for (const char* word : {"notes", "data", "index", "Out", "Proj", "TooDeep", "Secret", "Outside"})
        EXPECT_FALSE(has(w.fileWords, word)) << word;
    for (const char* word :
         {"user_profile-service", "user", "profile", "service", "a_b", "Sources", "d1", "tests"})
        EXPECT_TRUE(has(w.folderWords, word)) << word;
    EXPECT_FALSE(has(w.folderWords, "node_modules"));
    // The folder a_b counts as a whole, while its one-letter pieces are too short to be words.
    EXPECT_FALSE(has(w.folderWords, "a"));
    Strings readable;
    for (const auto& c : w.candidates)
        readable.push_back(c.relativePath);
    std::sort(readable.begin(), readable.end());
    EXPECT_EQ(readable,
              (Strings{"Sources/Main.swift", "Sources/Older.swift", "d1/d2/d3/d4/d5/d6/d7/Reachable.swift"}));
}

TEST_F(ProjectTree, IdentifiersComeFromTheNewestFilesWithTheirCommonestForm) {
    const auto w = P::filesystemFallbackWords(root_);
    const auto ids = P::sourceIdentifiers(w.candidates);
    // Main.swift holds userId three times and userid three times, so the counts tie and the form
    // that appears first is the one expected.
    EXPECT_TRUE(has(ids, "userId"));
    EXPECT_FALSE(has(ids, "userid"));
    // Stop words are compared with their case: idx is dropped although Idx is kept. The last four
    // names sit in files that must not be read at all, behind a link, in a test, in a generated
    // file or too deep.
    for (const char* dropped :
         {"idx", "tmp_", "_123", "import", "outsideSecret", "testOnlyName", "generatedThing", "tooDeepName"})
        EXPECT_FALSE(has(ids, dropped)) << dropped;
    for (const char* kept : {"Idx", "id2x", "fetchData", "Foundation", "olderIdentifier", "UserName"})
        EXPECT_TRUE(has(ids, kept)) << kept;
    // Older.swift was modified an hour earlier, so its identifiers come after Main.swift's.
    const auto pos = [&](const char* s) { return std::find(ids.begin(), ids.end(), s) - ids.begin(); };
    EXPECT_LT(pos("fetchData"), pos("olderIdentifier"));
}

TEST_F(ProjectTree, DependenciesFromTheThreeManifests) {
    // In Cargo.toml only [dependencies] counts, so proptest is absent, while package.json gives
    // its devDependencies too. The commented-out tokio and axum must not appear, even with blanks
    // before the comment sign.
    EXPECT_EQ(P::dependencyWords(root_), (Strings{"react", "vitest", "serde", "requests", "flask", "-r"}));
}

// A cached list lives for 180 seconds of the fake clock. At 179 the new file is still unknown; one
// second later the tree is walked again and Brandnew shows up.
TEST_F(ProjectTree, HotwordsJoinTheGroupsAndAreCached) {
    kh::FakeClock clock;
    const ProjectHotwordSession s{root_.string(), std::nullopt, std::nullopt};
    const auto first = P::computeBlocking(s, 10, &clock);
    ASSERT_EQ(first.size(), 10u);
    EXPECT_EQ(first[0], "MyProj");
    write(root_ / "Brandnew.swift", "let brandNewName = 1");
    clock.advance(179s);
    EXPECT_EQ(P::computeBlocking(s, 50, &clock), first);  // cached list, cut to the first call's limit
    clock.advance(1s);
    const auto fresh = P::computeBlocking(s, 50, &clock);
    EXPECT_GT(fresh.size(), 10u);
    EXPECT_TRUE(has(fresh, "Brandnew"));
    EXPECT_TRUE(has(fresh, "react"));
    EXPECT_TRUE(has(fresh, "userId"));
    // Lower-casing and sorting bring words that differ only in case next to each other, so finding
    // no equal neighbours proves the joined groups hold no such repeats.
    Strings lowered;
    for (const auto& w : fresh)
        lowered.push_back(QString::fromStdString(w).toLower().toStdString());
    std::sort(lowered.begin(), lowered.end());
    EXPECT_EQ(std::adjacent_find(lowered.begin(), lowered.end()), lowered.end());
}

// The main thread must not wait for a walk of the disk. A miss therefore answers with the title
// alone and leaves the work to the worker; once that is drained, the same call returns the full
// list from the cache.
TEST_F(ProjectTree, OnTheMainThreadAMissIsComputedOnTheWorker) {
    kh::FakeClock clock;
    const ProjectHotwordSession s{root_.string(), std::nullopt, std::nullopt};
    EXPECT_EQ(P::hotwords(s, 50, &clock), (Strings{"MyProj"}));
    P::drainWorkerForTesting();
    const auto full = P::hotwords(s, 50, &clock);
    EXPECT_GT(full.size(), 1u);
    EXPECT_TRUE(has(full, "Makefile"));
    // Expired: the project's last words answer at once while the worker computes them again.
    write(root_ / "Brandnew.swift", "let brandNewName = 1");
    clock.advance(180s);
    EXPECT_EQ(P::hotwords(s, 50, &clock), full);
    P::drainWorkerForTesting();
    EXPECT_TRUE(has(P::hotwords(s, 50, &clock), "Brandnew"));

    QObject context;
    std::optional<Strings> delivered;
    P::resetCacheForTesting();
    P::requestHotwords(
        s, 5, &context, [&](Strings w) { delivered = std::move(w); }, &clock);
    P::drainWorkerForTesting();
    // The answer is delivered through the event loop of the context's thread, so draining the
    // worker is not enough and events must be processed too. The bound of 100 rounds turns a lost
    // answer into a failure instead of an endless loop.
    for (int i = 0; i < 100 && !delivered; ++i)
        QCoreApplication::processEvents();
    ASSERT_TRUE(delivered.has_value());
    EXPECT_EQ(delivered->size(), 5u);
}

// The walk outlasting the object that asked (the application quitting as it runs): the answer is
// dropped, never handed to the object that is gone.
TEST_F(ProjectTree, AnAnswerForAContextDestroyedDuringTheWalkIsDropped) {
    kh::FakeClock clock;
    const ProjectHotwordSession s{root_.string(), std::nullopt, std::nullopt};
    P::resetCacheForTesting();
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    // This job blocks the worker, so the request queued behind it cannot run before the context is
    // deleted. Without the gate the walk might finish first, and the test would no longer cover an
    // object destroyed in the meantime.
    kh::project_hotwords::worker().post([open] { open.wait(); });
    bool delivered = false;
    auto* context = new QObject;
    P::requestHotwords(
        s, 5, context, [&](Strings) { delivered = true; }, &clock);
    delete context;
    gate.set_value();
    P::drainWorkerForTesting();
    // These rounds give a wrongly queued answer the chance to run; without them the check below
    // would pass even if one were waiting.
    for (int i = 0; i < 100; ++i)
        QCoreApplication::processEvents();
    EXPECT_FALSE(delivered);
}

// The title is the custom title if there is one, then the name, then the last part of the path.
// The directory need not exist for that, but an empty path gives nothing even when a name is set,
// and so does a limit of 0.
TEST(ProjectHotwords, WithoutAUsableDirectoryOnlyTheTitle) {
    EXPECT_TRUE(P::hotwords(ProjectHotwordSession{"/nonexistent/x", std::nullopt, std::nullopt}, 0).empty());
    EXPECT_EQ(P::hotwords(ProjectHotwordSession{"/nonexistent/kestrel", "Name", "Custom title"}, 5),
              (Strings{"Custom title"}));
    EXPECT_EQ(P::hotwords(ProjectHotwordSession{"/nonexistent/kestrel", "Name", std::nullopt}, 5),
              (Strings{"Name"}));
    EXPECT_EQ(P::hotwords(ProjectHotwordSession{"/nonexistent/kestrel", std::nullopt, std::nullopt}, 5),
              (Strings{"kestrel"}));
    EXPECT_TRUE(P::hotwords(ProjectHotwordSession{"", "x", std::nullopt}, 5).empty());
}

TEST(ProjectHotwords, AgentSessionFieldsAreRead) {
    kh::HookSession session;
    session.cwd = "/nonexistent/kestrel";
    session.name = "Name";
    EXPECT_EQ(P::hotwords(session, 5), (Strings{"Name"}));
    // A snapshot without a custom title must behave like no snapshot at all and fall back to the
    // name.
    session.transcriptSnapshot = kh::TranscriptSnapshot{};
    EXPECT_EQ(P::hotwords(session, 5), (Strings{"Name"}));
    session.transcriptSnapshot->customTitle = "Fix the parser";
    EXPECT_EQ(P::hotwords(session, 5), (Strings{"Fix the parser"}));
    // The custom title is chosen first and filtered afterwards, so one that is too short leaves
    // the list empty and does not fall back to the name.
    session.transcriptSnapshot->customTitle = "x";  // one character: nothing
    EXPECT_TRUE(P::hotwords(session, 5).empty());
}

TEST(ProjectHotwords, WalkIsBoundedInEntriesVisitedAndRecorded) {
    kh::test::TempDir tmp;
    for (int i = 0; i < 300; ++i)
        write(tmp.path() / "logs2" / ("f" + std::to_string(i) + ".log"), "");
    for (int i = 0; i < 100; ++i)
        write(tmp.path() / "code" / ("File" + std::to_string(i) + ".swift"), "let x = 1");
    // The tree has 400 files in two folders, far more than either limit. A visit limit of 150 must
    // end the walk early; the bound of 151 leaves room for the entry at which the walk notices
    // that it is over.
    P::WalkLimits visits;
    visits.maxVisited = 150;
    const auto v = P::filesystemFallbackWords(tmp.path(), visits);
    EXPECT_TRUE(v.stoppedEarly);
    EXPECT_LE(v.visited, 151u);
    P::WalkLimits recorded;
    recorded.maxRecorded = 40;
    const auto r = P::filesystemFallbackWords(tmp.path(), recorded);
    EXPECT_LE(r.fileWords.size() + r.folderWords.size(), 40u + r.candidates.size());
    EXPECT_LE(r.candidates.size(), 40u);
}

struct CleanCase {
    Strings in;
    Strings out;
};

// Filtering keeps the input order and the first spelling of a repeat: "Foo" stays and the later
// "foo" goes. Words are trimmed before they are judged, so " src " is recognised as a generic name
// and dropped.
class CleanTest : public ::testing::TestWithParam<CleanCase> {};

TEST_P(CleanTest, Filters) {
    EXPECT_EQ(P::clean(GetParam().in), GetParam().out);
}

// Each of these characters takes three bytes in UTF-8. The table keeps 16 of them, which is 48
// bytes, and drops 17, so the length limit is counted in characters.
std::string han(int n) {
    std::string s;
    for (int i = 0; i < n; ++i)
        s += "字";
    return s;
}

INSTANTIATE_TEST_SUITE_P(Table, CleanTest,
                         ::testing::Values(CleanCase{{"12345", "__", "README", "Tools", han(17), "Foo", "foo",
                                                      "x2", han(16), " src ", "a"},
                                                     {"Foo", "x2", han(16)}},
                                           CleanCase{{"  Kestrel\n", "kestrel", "三百"}, {"Kestrel"}}));

// Normally just the last extension is cut, so a.b.c gives a.b, but .generated.swift goes as one
// piece. Folder names are matched whole and without regard to case: Mocks is skipped, while
// testing is not taken for a test folder. Extensions ignore case as well.
TEST(ProjectNameRules, Table) {
    EXPECT_EQ(P::fileStem("Views.generated.swift"), "Views");
    EXPECT_EQ(P::fileStem("Makefile"), "Makefile");
    EXPECT_EQ(P::fileStem("a.b.c"), "a.b");
    EXPECT_EQ(P::splitIdentifier("user_profile-service"), (Strings{"user", "profile", "service"}));
    EXPECT_EQ(P::splitIdentifier("a_b"), Strings{});
    EXPECT_TRUE(P::shouldSkipSourcePath("src/Mocks/A.swift"));
    EXPECT_TRUE(P::shouldSkipSourcePath("src/api.generated.ts"));
    EXPECT_FALSE(P::shouldSkipSourcePath("src/testing/A.swift"));
    EXPECT_TRUE(P::isSourceFile("A.CPP"));
    EXPECT_FALSE(P::isSourceFile("Makefile"));
    EXPECT_TRUE(P::shouldSkipFile("x.JSONL"));
    EXPECT_FALSE(P::shouldSkipFile("x.swift"));
}

// GitHub is not found because it touches Chinese characters on both sides, which leaves no word
// boundary around it. The names with an underscore at either end and the stop words let, idx and
// data drop out too.
TEST(ProjectIdentifiers, PatternAndStopRules) {
    EXPECT_EQ(P::extractIdentifiers("let idx = Idx + id2x; fetch(tmp_, _123) 用GitHub提交 data"),
              (Strings{"Idx", "id2x", "fetch"}));
    EXPECT_TRUE(P::shouldSkipSourceIdentifier("return"));
    EXPECT_FALSE(P::shouldSkipSourceIdentifier("abcde"));
}

// A later [dependencies] header opens the section again, so tokio is found after the dev group has
// been left, and its CRLF line ends do no harm. Input of the wrong shape or with bytes that are
// not UTF-8 gives no words instead of an error.
TEST(ProjectManifests, Table) {
    EXPECT_EQ(P::cargoTomlWords("[dependencies]\nserde = { version = '1' }\n[dev-dependencies]\nx = "
                                "1\n[dependencies]\r\ntokio='1'\r\n"),
              (Strings{"serde", "tokio"}));
    EXPECT_EQ(
        P::simpleDependencyFileWords("requests>=2.31\nflask[async]==3.0\n# pinned\n-r base.txt\n\tpkg\n"),
        (Strings{"requests", "flask", "-r", "\tpkg"}));
    EXPECT_EQ(P::packageJSONWords(R"({"dependencies": ["a"], "devDependencies": {"b": "1"}})"),
              (Strings{"b"}));
    EXPECT_TRUE(P::packageJSONWords("[1]").empty());
    EXPECT_TRUE(P::cargoTomlWords("[dependencies]\n\xff\xfe = 1\n").empty());
}

}  // namespace
