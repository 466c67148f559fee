/*
 * Checks, with real files, that replacing a file leaves either its old or its new contents, and
 * that modes, links and leftover temporary files are handled by fixed rules. It also covers the
 * bounded reads and the moving aside of broken files. The tests work in temporary folders and look
 * at the result on disk as well as the returned value. Those that need a second user act as user
 * 65534 and are skipped unless run as root.
 */
#include "base/atomic_file.h"
#include "base/app_paths.h"
#include "base/process_runner.h"
#include "log_redirect.h"
#include "support/temp_home.h"
#include "support/test_files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <fstream>
#include <random>
#include <regex>
#include <thread>

namespace kh {
namespace {

namespace fs = std::filesystem;

// Gives the permission bits with set-id and sticky but without the file type. It returns 0 when
// stat fails, so a missing file cannot match a nonzero expected mode. It follows links.
unsigned modeOf(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// A child process rewrites the file without pause and is killed at a varying moment. After each
// kill the file must be exactly one of the two texts.
TEST(AtomicFile, KilledWriterNeverLeavesATornFile) {
    test::TempDir tmp;
    const fs::path file = tmp.path() / "doc.json";
    // Large enough that a write takes several system calls and page flushes.
    const std::string a(1 << 20, 'A');
    // 768 KiB against the 1 MiB of the other text, with different letters, so a mix of both, a
    // cut-off text or a leftover tail matches neither.
    const std::string b = std::string(1 << 19, 'B') + std::string(1 << 18, 'b');
    // Gives the file valid contents before the first round, in case the child is killed before it
    // finishes a write.
    ASSERT_TRUE(writeFileAtomically(file, a).ok);

    // The fixed seed repeats the same delays in every run, though the point a write has reached
    // still depends on the scheduler.
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> killAfterUs(200, 15'000);
    int sawA = 0, sawB = 0;
    for (int round = 0; round < 50; ++round) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child never leaves this loop, so it cannot run the rest of the test or remove
            // the temporary folder it shares with the parent. It starts with b, which differs from
            // the first contents.
            for (unsigned i = 0;; ++i)
                writeFileAtomically(file, (i % 2) ? a : b);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(killAfterUs(rng)));
        ::kill(child, SIGKILL);
        int status = 0;
        // Waits until the child is gone; before that it could still change the file while it is
        // being read.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));

        const std::string now = test::readFile(file);
        ASSERT_TRUE(now == a || now == b) << "round " << round << ": torn file of " << now.size() << " bytes";
        (now == a ? sawA : sawB)++;
    }
    EXPECT_EQ(sawA + sawB, 50);
    // Only the target and the writer's unfinished temporary files are in the folder.
    for (const auto& entry : fs::directory_iterator(tmp.path())) {
        const std::string name = entry.path().filename().string();
        // rfind with position 0 tests for a prefix. Leftovers are expected here, since a killed
        // writer cannot clean up.
        EXPECT_TRUE(name == "doc.json" || name.rfind(".doc.json.tmp-", 0) == 0) << name;
    }
}

// What the first write into a folder of ours removes: its own unfinished temporary files once they
// are old, nothing else (a fresh one may belong to a write under way; other names, links, folders
// and anything outside the application's folders stay).
TEST(AtomicFile, StaleTemporaryFilesOfKilledWritesAreRemovedFromOurFolders) {
    test::TempHome home;
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
    // One entry to place in the folder beforehand: what it is, whether its time is set back an
    // hour, and whether the write should remove it.
    struct Plant {
        std::string name;
        enum { file, link, folder } kind;
        bool aged;
        // Holds for the application's data folder only; in the other folder every entry must stay.
        bool removed;
    };
    const std::vector<Plant> plants = {
        {".history.json.tmp-a1B2c3", Plant::file, true, true},
        {".settings.json.tmp-ZZZZZZ", Plant::file, true, true},   // another file's, same folder
        {".history.json.tmp-x9Y8z7", Plant::file, false, false},  // young: maybe a write under way
        {".history.json.tmp-abc", Plant::file, true, false},      // not the pattern
        {"history.json.tmp-a1B2c3", Plant::file, true, false},    // no leading dot
        {".history.json.tmp-a1B2c3.bak", Plant::file, true, false},
        {".history.json.tmp-a1-2c3", Plant::file, true, false},
        {".history.json.tmp-Lnk123", Plant::link, true, false},
        {".history.json.tmp-Dir123", Plant::folder, true, false},
        {"history.json", Plant::file, true, false},
    };
    const fs::path outside = home.path() / "elsewhere";
    // The same entries go into both folders, so the folder is the only difference between the two
    // results.
    for (const fs::path& dir : {AppPaths::dataDir(), outside}) {
        fs::create_directories(dir);
        for (const auto& p : plants) {
            const fs::path at = dir / p.name;
            if (p.kind == Plant::file) std::ofstream(at) << std::string(4096, 'x');
            if (p.kind == Plant::folder) fs::create_directory(at);
            if (p.kind == Plant::link) fs::create_symlink(dir / "history.json", at);
            // last_write_time follows links, and the link's target, history.json, is the last
            // entry and does not exist yet, so the call would throw.
            if (p.aged && p.kind != Plant::link) fs::last_write_time(at, old);
        }
    }
    // The writes: one into our data folder, one into a folder that is not ours.
    ASSERT_TRUE(writeFileAtomically(AppPaths::dataDir() / "history.json", "[]").ok);
    ASSERT_TRUE(writeFileAtomically(outside / "history.json", "[]").ok);
    for (const auto& p : plants) {
        SCOPED_TRACE(p.name);
        // symlink_status looks at the link itself, so the result does not depend on its target.
        EXPECT_EQ(fs::exists(fs::symlink_status(AppPaths::dataDir() / p.name)), !p.removed);
        EXPECT_TRUE(fs::exists(fs::symlink_status(outside / p.name)));
    }
}

// The name needs a leading dot, a file name, ".tmp-" in lower case and then exactly six letters or
// digits up to the end. "AbC019" fits; "AbC01" is one short, "AbC0199" one too long, and
// ".tmp-AbC019" has no file name before the marker.
TEST(AtomicFile, TemporaryNamePattern) {
    EXPECT_TRUE(isAtomicWriteTemporaryName(".a.tmp-AbC019"));
    EXPECT_TRUE(isAtomicWriteTemporaryName(".scene-modes.json.tmp-zzzzzz"));
    for (const char* other : {".tmp-AbC019", "a.tmp-AbC019", ".a.tmp-AbC01", ".a.tmp-AbC0199",
                              ".a.tmp-AbC01.", ".a.tmp_AbC019", ".a.TMP-AbC019", ""})
        EXPECT_FALSE(isAtomicWriteTemporaryName(other)) << other;
}

struct ModeCase {
    int existingMode;  // -1: no file yet
    // Counts only when there is no file yet: an existing 0644 file stays 0644 although 0600 is
    // passed.
    unsigned newFileMode;
    unsigned expected;
};

class AtomicFileMode : public ::testing::TestWithParam<ModeCase> {};

TEST_P(AtomicFileMode, KeepsExistingModeElseUsesNewFileMode) {
    test::TempDir tmp;
    const fs::path file = tmp.path() / "f";
    const ModeCase& c = GetParam();
    if (c.existingMode >= 0) {
        std::ofstream(file) << "old";
        // chmod sets the exact mode, because the mode of a file made by ofstream depends on the
        // umask.
        ASSERT_EQ(::chmod(file.c_str(), static_cast<mode_t>(c.existingMode)), 0);
    }
    auto r = writeFileAtomically(file, "new contents", c.newFileMode);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(test::readFile(file), "new contents");
    EXPECT_EQ(modeOf(file), c.expected);
}

// The passed mode neither narrows an existing file (0644 with 0600) nor widens one (0600 with
// 0644). A 0400 file gets its new contents and stays read-only.
INSTANTIATE_TEST_SUITE_P(Modes, AtomicFileMode,
                         ::testing::Values(ModeCase{0644, 0600, 0644}, ModeCase{0755, 0600, 0755},
                                           ModeCase{0600, 0644, 0600}, ModeCase{0400, 0600, 0400},
                                           ModeCase{-1, 0600, 0600}, ModeCase{-1, 0640, 0640}));

// The private variant sets 0600 even on an existing file, where writeFileAtomically would have
// kept 0644.
TEST(AtomicFile, PrivateWriteNarrowsAWideExistingMode) {
    test::TempDir tmp;
    const fs::path file = tmp.path() / "settings.json";
    std::ofstream(file) << "{}";
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    ASSERT_TRUE(writePrivateFileAtomically(file, "{\"a\":1}").ok);
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(test::readFile(file), "{\"a\":1}");
}

// Runs argv as the unprivileged user "nobody" (the tests run as root).
void runAsNobody(const std::vector<std::string>& argv) {
    // Numeric ids need no entry in the user database, and clearing the groups drops the
    // supplementary groups that root's process may hold.
    std::vector<std::string> full = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    full.insert(full.end(), argv.begin(), argv.end());
    const ProcessResult r = runProcess(full);
    // An ASSERT in a helper returns from the helper only; the calling test is marked as failed but
    // carries on.
    ASSERT_TRUE(r.ok()) << r.error << r.err;
}

// Who owns the link and who owns its folder, and whether a write through the link should reach its
// target.
struct LinkCase {
    const char* name;
    bool linkByOther;    // the link was made by another user
    bool folderByOther;  // the folder holding the link belongs to another user
    bool followed;
};

class AtomicFileLinks : public ::testing::TestWithParam<LinkCase> {};

TEST_P(AtomicFileLinks, FollowsOnlyLinksThatAreOursInFoldersOfOurs) {
    // Giving a folder to another user and running a command as one both need root.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
    if (!findExecutable("setpriv")) GTEST_SKIP() << "setpriv missing";
    const LinkCase& c = GetParam();
    test::TempDir tmp;
    // Lets the other user pass through to the shared folder inside.
    ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
    // A shared folder like /tmp: world-writable and sticky.
    const fs::path folder = tmp.path() / "shared";
    fs::create_directory(folder);
    // Set by chmod so that the umask cannot remove the write bits the other user needs to make a
    // link here.
    ASSERT_EQ(::chmod(folder.c_str(), 01777), 0);
    if (c.folderByOther) {
        ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    }
    const fs::path victim = tmp.path() / "victim";
    std::ofstream(victim) << "root's own";
    ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
    const fs::path link = folder / "snapshot.png";
    // A link belongs to whoever creates it, so ln has to run as the other user. Making a link
    // needs no access to its target, so the 0600 mode of the victim does not stop it.
    if (c.linkByOther)
        runAsNobody({"ln", "-s", victim.string(), link.string()});
    else
        fs::create_symlink(victim, link);

    const WriteResult r = writeFileAtomically(link, "chosen by the link's maker");
    // The link must survive in both outcomes: a followed write replaces its target, and a refused
    // one does not put a plain file in its place.
    EXPECT_TRUE(fs::is_symlink(link));
    if (c.followed) {
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(test::readFile(victim), "chosen by the link's maker");
    } else {
        // A refusal has to name the reason and leave both the contents and the mode of the target
        // as they were.
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.error.find("another user"), std::string::npos) << r.error;
        EXPECT_EQ(test::readFile(victim), "root's own");
        EXPECT_EQ(modeOf(victim), 0600u);
    }
}

// A foreign owner of either the link or the folder is enough to refuse. The last argument turns
// each row's name into the test's name.
INSTANTIATE_TEST_SUITE_P(Owners, AtomicFileLinks,
                         ::testing::Values(LinkCase{"LinkAndFolderOurs", false, false, true},
                                           LinkCase{"LinkTheirs", true, false, false},
                                           LinkCase{"FolderTheirs", false, true, false},
                                           LinkCase{"BothTheirs", true, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The write goes through .config/settings.json and dotfiles/current.json to
// dotfiles/app/settings.json. Each relative target counts from the folder of its own link, so the
// second step must not look in .config. Only the real file changes; both links stay links.
TEST(AtomicFile, FollowsAChainOfOwnRelativeLinksAsDotfilesUse) {
    test::TempDir tmp;
    fs::create_directories(tmp.path() / "dotfiles/app");
    fs::create_directories(tmp.path() / ".config");
    const fs::path real = tmp.path() / "dotfiles/app/settings.json";
    std::ofstream(real) << "old";
    fs::create_symlink("app/settings.json", tmp.path() / "dotfiles/current.json");
    fs::create_symlink("../dotfiles/current.json", tmp.path() / ".config/settings.json");
    const WriteResult r = writeFileAtomically(tmp.path() / ".config/settings.json", "new");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(test::readFile(real), "new");
    EXPECT_TRUE(fs::is_symlink(tmp.path() / ".config/settings.json"));
    EXPECT_TRUE(fs::is_symlink(tmp.path() / "dotfiles/current.json"));
    // A link to itself has no end, so the write must fail rather than follow it forever.
    fs::create_symlink("loop", tmp.path() / "loop");
    EXPECT_FALSE(writeFileAtomically(tmp.path() / "loop", "x").ok);
}

TEST(AtomicFile, ReadReportsWhyItFailed) {
    test::TempDir tmp;
    std::ofstream(tmp.path() / "f") << "abc";
    EXPECT_EQ(readFileReporting(tmp.path() / "f").bytes, "abc");
    EXPECT_EQ(readFileReporting(tmp.path() / "missing").failure, ReadResult::Failure::missing);
    EXPECT_EQ(readFileReporting(tmp.path()).failure, ReadResult::Failure::notRegular);
    // Three bytes against a limit of two: an error, not the first two bytes.
    EXPECT_EQ(readFileReporting(tmp.path() / "f", 2).failure, ReadResult::Failure::tooLarge);
    // A plain return, since the checks above have already run and still count.
    if (::geteuid() == 0) return;  // root reads a 0000 file
    ::chmod((tmp.path() / "f").c_str(), 0);
    const ReadResult denied = readFileReporting(tmp.path() / "f");
    EXPECT_EQ(denied.failure, ReadResult::Failure::unreadable);
    EXPECT_NE(denied.error.find("Permission denied"), std::string::npos) << denied.error;
}

TEST(AtomicFile, ReportsFailures) {
    test::TempDir tmp;
    // Missing parent folders are not created; the write fails with a message.
    auto missingFolder = writeFileAtomically(tmp.path() / "no/such/folder/f", "x");
    EXPECT_FALSE(missingFolder.ok);
    EXPECT_FALSE(missingFolder.error.empty());
    fs::create_directory(tmp.path() / "dir");
    EXPECT_FALSE(writeFileAtomically(tmp.path() / "dir", "x").ok);
    EXPECT_TRUE(fs::is_directory(tmp.path() / "dir"));
}

TEST(AtomicFile, ReadWholeFileIsBounded) {
    test::TempDir tmp;
    const fs::path file = tmp.path() / "f";
    std::ofstream(file) << std::string(100, 'x');
    // The limit is inclusive: 100 bytes pass with a limit of 100, and with 99 the result is
    // nullopt instead of a shortened text.
    EXPECT_EQ(readWholeFile(file, 100), std::string(100, 'x'));
    EXPECT_EQ(readWholeFile(file, 99), std::nullopt);
    EXPECT_EQ(readWholeFile(tmp.path() / "missing"), std::nullopt);
    EXPECT_EQ(readWholeFile(tmp.path()), std::nullopt);  // a folder
    ASSERT_EQ(::mkfifo((tmp.path() / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(readWholeFile(tmp.path() / "fifo"), std::nullopt);  // refused without waiting for a writer
    std::ofstream(tmp.path() / "empty");
    // An empty file gives an empty string, which callers can tell from the nullopt of a failed
    // read.
    EXPECT_EQ(readWholeFile(tmp.path() / "empty"), std::string());
}

TEST(AtomicFile, MoveAsideNeverOverwritesAnEarlierCopy) {
    test::LogRedirect log;
    test::TempDir tmp;
    const fs::path file = tmp.path() / "settings.json";
    // The stamp is exact to the second, and the optional number at the end keeps names apart when
    // several moves fall in the same second, as the three quick ones below can.
    const std::regex stamped(R"(settings\.json\.corrupt-\d{8}T\d{6}Z(-\d+)?)");
    std::vector<fs::path> moved;
    for (int i = 0; i < 3; ++i) {
        std::ofstream(file) << "broken " << i;
        fs::path to = moveAside(file, "does not decode");
        ASSERT_FALSE(to.empty());
        EXPECT_FALSE(fs::exists(file));
        EXPECT_EQ(to.parent_path(), tmp.path());
        EXPECT_TRUE(std::regex_match(to.filename().string(), stamped)) << to;
        moved.push_back(to);
    }
    // Each copy still holds the text of its own round, so no later move replaced an earlier one.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(test::readFile(moved[i]), "broken " + std::to_string(i));
    // An empty path is the sign that nothing was moved.
    EXPECT_TRUE(moveAside(tmp.path() / "missing", "x").empty());
    EXPECT_NE(test::readFile(log.file()).find("[Files] moved aside"), std::string::npos);
}

}  // namespace
}  // namespace kh
