// The lock of a file of ours where flock cannot be used (here: a link at the lock file, which is
// never followed): the owner file beside it stands in, what a link points to is never touched,
// an owner file whose holder is gone is taken over while a live one is respected, and starts that
// meet at a stale owner file in several processes at once never hold the lock together.
#include "base/file_lock.h"

#include "support/temp_home.h"
#include "support/test_files.h"

#include <gtest/gtest.h>

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <regex>
#include <string>
#include <vector>

namespace kh {
namespace {

namespace fs = std::filesystem;
using State = FileLock::State;

// A process id that was in use a moment ago and is free now.
pid_t endedProcess() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

struct LinkedLock {
    test::TempDir dir;
    fs::path victim = dir.path() / "someone-elses-file";
    fs::path lock = dir.path() / "instance.lock";
    LinkedLock() {
        test::writeFile(victim, "not ours to write");
        fs::create_symlink(victim, lock);
    }
};

TEST(FileLock, ALinkAtTheLockFileIsNeverFollowedAndTheOwnerFileStandsIn) {
    LinkedLock f;
    FileLock first = FileLock::tryLock(f.lock);
    ASSERT_EQ(first.state(), State::acquired) << first.error();
    EXPECT_FALSE(first.flockProblem().empty());
    ASSERT_TRUE(first.writeNote("/run/user/1/KestreliaHost/instance.sock\n"));
    EXPECT_EQ(FileLock::readNote(f.lock).value_or("?"), "/run/user/1/KestreliaHost/instance.sock\n");
    struct stat st {};
    ASSERT_EQ(::lstat(FileLock::ownerFile(f.lock).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // Held while the first holds it, in this process as in another.
    EXPECT_EQ(FileLock::tryLock(f.lock).state(), State::held);
    first.release();
    EXPECT_FALSE(fs::exists(fs::symlink_status(FileLock::ownerFile(f.lock))));
    EXPECT_EQ(FileLock::tryLock(f.lock).state(), State::acquired);
    EXPECT_EQ(test::readFile(f.victim), "not ours to write");
    EXPECT_TRUE(fs::is_symlink(f.lock));
}

TEST(FileLock, AnOwnerFileIsTakenOverOnlyWhenItsHolderIsGone) {
    // A real owner line of this process, as a template for the others.
    std::string mine;
    {
        LinkedLock f;
        FileLock l = FileLock::tryLock(f.lock);
        ASSERT_EQ(l.state(), State::acquired) << l.error();
        mine = test::readFile(FileLock::ownerFile(f.lock));
    }
    ASSERT_TRUE(std::regex_search(
        mine, std::regex("^host=\\S+ pid=\\d+ start=\\d+ boot=\\S+ id=[0-9A-Fa-f-]{36}\n$")))
        << mine;
    const auto with = [&](const char* field, const std::string& value) {
        return std::regex_replace(mine, std::regex(std::string(field) + "=\\S+"),
                                  std::string(field) + "=" + value, std::regex_constants::format_first_only);
    };
    struct Case {
        const char* name;
        std::function<void(const fs::path& owner, const fs::path& victim)> make;
        State expected;
    };
    const auto file = [](std::string content, bool old = false) {
        return [content, old](const fs::path& owner, const fs::path&) {
            test::writeFile(owner, content);
            if (old) fs::last_write_time(owner, fs::file_time_type::clock::now() - std::chrono::minutes(1));
        };
    };
    const std::vector<Case> cases = {
        {"this very process", file(mine), State::held},
        {"a process of another host", file(with("host", "elsewhere.example")), State::held},
        // Owner files appear with their whole line: an empty one was left by a start that ended
        // before it wrote it.
        {"an empty file", file(""), State::acquired},
        {"a process that has ended", file(with("pid", std::to_string(endedProcess()))), State::acquired},
        {"a process id used again by another process", file(with("start", "1")), State::acquired},
        {"a process of an earlier boot", file(with("boot", "00000000-0000-0000-0000-000000000000")),
         State::acquired},
        {"a line never finished", file("host=", true), State::acquired},
        {"a link", [](const fs::path& owner, const fs::path& victim) { fs::create_symlink(victim, owner); },
         State::acquired},
        {"a folder", [](const fs::path& owner, const fs::path&) { fs::create_directory(owner); },
         State::failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LinkedLock f;
        const fs::path owner = FileLock::ownerFile(f.lock);
        c.make(owner, f.victim);
        FileLock l = FileLock::tryLock(f.lock);
        EXPECT_EQ(l.state(), c.expected) << l.error();
        if (c.expected == State::acquired) {
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(owner)));
            EXPECT_EQ(test::readFile(owner).substr(0, mine.find(" start=")),
                      mine.substr(0, mine.find(" start=")));
        }
        if (c.expected == State::failed) {
            EXPECT_FALSE(l.error().empty());
        }
        EXPECT_EQ(test::readFile(f.victim), "not ours to write");
        // Nothing moved aside, written first or claimed is left behind.
        for (const auto& e : fs::directory_iterator(f.dir.path()))
            EXPECT_TRUE(e.path().filename() == "instance.lock" ||
                        e.path().filename() == "instance.lock.owner" || e.path() == f.victim)
                << e.path();
    }
}

// Starts that meet at one stale owner file, 2 to 5 processes at once for a few hundred rounds,
// never hold the lock together: each keeps what it got until every one has tried. On ext4 a freed
// inode number goes straight to the next new file, so a new owner file often has the number of the
// stale one it replaced.
TEST(FileLock, StartsTakingOverOneStaleOwnerFileAtOnceNeverHoldItTogether) {
    struct statfs fsInfo {};
    test::TempDir probe;
    ASSERT_EQ(::statfs(probe.path().c_str(), &fsInfo), 0);
    SCOPED_TRACE(fsInfo.f_type == EXT4_SUPER_MAGIC ? "on ext4" : "not on ext4");
    std::string mine;
    {
        LinkedLock f;
        FileLock l = FileLock::tryLock(f.lock);
        ASSERT_EQ(l.state(), State::acquired) << l.error();
        mine = test::readFile(FileLock::ownerFile(f.lock));
    }
    for (const int starts : {2, 3, 5}) {
        int twice = 0;
        int none = 0;
        for (int round = 0; round < 300; ++round) {
            LinkedLock f;
            test::writeFile(
                FileLock::ownerFile(f.lock),
                std::regex_replace(mine, std::regex("pid=\\d+"), "pid=" + std::to_string(endedProcess())));
            int go[2], results[2], done[2];
            ASSERT_EQ(::pipe(go), 0);
            ASSERT_EQ(::pipe(results), 0);
            ASSERT_EQ(::pipe(done), 0);
            std::vector<pid_t> children;
            for (int i = 0; i < starts; ++i) {
                const pid_t child = ::fork();
                if (child == 0) {
                    ::close(go[1]);
                    ::close(results[0]);
                    ::close(done[1]);
                    char byte = 0;
                    if (::read(go[0], &byte, 1) != 1) ::_exit(2);
                    FileLock l = FileLock::tryLock(f.lock);
                    const char got = l.state() == State::acquired ? 'a'
                                     : l.state() == State::held   ? 'h'
                                                                  : 'f';
                    if (::write(results[1], &got, 1) != 1) ::_exit(2);
                    while (::read(done[0], &byte, 1) > 0) {
                    }
                    ::_exit(0);  // the lock goes with the process, as it would with a start that ends
                }
                children.push_back(child);
            }
            ::close(go[0]);
            ::close(results[1]);
            ::close(done[0]);
            const std::string release(static_cast<std::size_t>(starts), 'g');
            ASSERT_EQ(::write(go[1], release.data(), release.size()), static_cast<ssize_t>(release.size()));
            int acquired = 0;
            for (int i = 0; i < starts; ++i) {
                char got = 0;
                ASSERT_EQ(::read(results[0], &got, 1), 1);
                EXPECT_NE(got, 'f');
                if (got == 'a') ++acquired;
            }
            ::close(done[1]);
            ::close(go[1]);
            ::close(results[0]);
            for (const pid_t child : children) {
                int status = 0;
                ::waitpid(child, &status, 0);
            }
            if (acquired > 1) ++twice;
            if (acquired == 0) ++none;
        }
        EXPECT_EQ(twice, 0) << starts << " starts: rounds with more than one holder";
        EXPECT_EQ(none, 0) << starts << " starts: rounds with no holder";
    }
}

}  // namespace
}  // namespace kh
