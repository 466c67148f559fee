// The lock of a file of ours where flock cannot be used (here: a link at the lock file, which is
// never followed, or flock answering ENOLCK): the owner file beside it stands in, what a link
// points to is never touched, an owner file whose holder is gone is taken over while a live one
// (of this machine, another one, another pid namespace) is respected, and starts that meet at a
// stale owner file in several processes at once, with flock and without, never hold the lock
// together. Errors that may pass are tried again, a link whose reply was lost is known as made,
// and take-over claims left behind are cleaned.
#include "base/file_lock.h"

#include "support/lock_faults.h"
#include "support/temp_home.h"
#include "support/test_files.h"

#include <gtest/gtest.h>

#include <linux/magic.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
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
    ASSERT_TRUE(
        std::regex_search(mine, std::regex("^host=\\S+ pid=\\d+ start=\\d+ boot=\\S+ (machine=[0-9a-f]+ )?"
                                           "pidns=\\d+ id=[0-9A-Fa-f-]{36}\n$")))
        << mine;
    const bool machineKnown = mine.find(" machine=") != std::string::npos;
    const auto change = [](const std::string& line, const char* field, const std::string& value) {
        return std::regex_replace(line, std::regex(std::string(field) + "=\\S+"),
                                  std::string(field) + "=" + value, std::regex_constants::format_first_only);
    };
    const auto with = [&](const char* field, const std::string& value) { return change(mine, field, value); };
    const std::string gone = std::to_string(endedProcess());
    // As an earlier release wrote it: without the machine and the pid namespace.
    const std::string earlier = std::regex_replace(mine, std::regex(" (machine|pidns)=\\S+"), "");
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
        {"a process of another machine",
         file(change(with("machine", "0123456789abcdef0123456789abcdef"), "pid", gone)), State::held},
        {"an earlier release's process of another host", file(change(earlier, "host", "elsewhere.example")),
         State::held},
        {"an earlier release's process that has ended", file(change(earlier, "pid", gone)), State::acquired},
        // Its process ids are not this namespace's: the one it names here is gone or another one.
        {"a process of another pid namespace", file(change(with("pidns", "4026500001"), "pid", gone)),
         State::held},
        {"a process of another pid namespace, its id used here", file(with("pidns", "4026500001")),
         State::held},
        // The owner line names the machine, so a host renamed since still judges its own lines.
        {"a process that has ended, under this machine's earlier host name",
         file(change(with("host", "old-name.example"), "pid", gone)),
         machineKnown ? State::acquired : State::held},
        // Owner files appear with their whole line: an empty one was left by a start that ended
        // before it wrote it.
        {"an empty file", file(""), State::acquired},
        {"a process that has ended", file(with("pid", gone)), State::acquired},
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

// Faults of this process's flock and link for the span of one test.
struct FaultScope {
    explicit FaultScope(const test::LockFaults& faults) { test::setLockFaults(faults); }
    ~FaultScope() { test::setLockFaults({}); }
};

// A start whose flock works and one whose flock answers ENOLCK (the same file seen by two clients,
// one with a lock daemon and one without) meet at the lock, whichever comes first.
TEST(FileLock, StartsWithAndWithoutFlockMeetAtOneLock) {
    struct Case {
        const char* name;
        bool firstFlock;
        bool secondFlock;
    };
    for (const Case& c : {Case{"flock, then none", true, false}, Case{"none, then flock", false, true},
                          Case{"flock twice", true, true}, Case{"none twice", false, false}}) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const fs::path lock = dir.path() / "instance.lock";
        FileLock first;
        {
            FaultScope faults({.noFlock = !c.firstFlock});
            first = FileLock::tryLock(lock);
        }
        ASSERT_EQ(first.state(), State::acquired) << first.error();
        EXPECT_EQ(first.flockProblem().empty(), c.firstFlock);
        ASSERT_TRUE(first.writeNote("/run/user/1/KestreliaHost/instance.sock\n"));
        {
            FaultScope faults({.noFlock = !c.secondFlock});
            EXPECT_EQ(FileLock::tryLock(lock).state(), State::held);
            EXPECT_EQ(FileLock::readNote(lock).value_or("?"), "/run/user/1/KestreliaHost/instance.sock\n");
        }
        first.release();
        {
            FaultScope faults({.noFlock = !c.secondFlock});
            EXPECT_EQ(FileLock::tryLock(lock).state(), State::acquired);
        }
        EXPECT_FALSE(fs::exists(fs::symlink_status(FileLock::ownerFile(lock))));
    }
}

// A holder that had the flock and ended (its owner file left, its flock gone with it) is known as
// gone by the next holder of the flock, whatever its owner line's process id means here; while it
// runs its owner file keeps out a start without flock.
TEST(FileLock, AnOwnerFileWhoseFlockIsFreeIsTakenOver) {
    test::TempDir dir;
    const fs::path lock = dir.path() / "instance.lock";
    const fs::path owner = FileLock::ownerFile(lock);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        FileLock held = FileLock::tryLock(lock);
        const char got = held.state() == State::acquired ? 'a' : 'f';
        if (::write(ready[1], &got, 1) != 1) ::_exit(2);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char got = 0;
    ASSERT_EQ(::read(ready[0], &got, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(got, 'a');
    const std::string line = test::readFile(owner);
    EXPECT_NE(line.find(" flock="), std::string::npos) << line;
    {
        FaultScope faults({.noFlock = true});
        EXPECT_EQ(FileLock::tryLock(lock).state(), State::held);
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(fs::exists(owner));  // left by the holder that was killed
    // Its process id and start are made this very process's, as one of another pid namespace
    // may name a process that runs here: only the free flock tells that its holder is gone.
    std::string running;
    {
        LinkedLock probe;
        FileLock l = FileLock::tryLock(probe.lock);
        ASSERT_EQ(l.state(), State::acquired) << l.error();
        running = test::readFile(FileLock::ownerFile(probe.lock));
    }
    std::smatch processFields;
    ASSERT_TRUE(std::regex_search(running, processFields, std::regex("pid=\\d+ start=\\S+")));
    test::writeFile(owner, std::regex_replace(line, std::regex("pid=\\d+ start=\\S+"), processFields.str()));
    FileLock next = FileLock::tryLock(lock);
    EXPECT_EQ(next.state(), State::acquired) << next.error();
    EXPECT_EQ(next.flockProblem(), "");
}

// Errors that may pass are tried again: one EIO is passed over; one that lasts fails as such
// (whether another holds the lock is not known), never as held. A lasting property of the folder
// fails at once.
TEST(FileLock, ErrorsThatMayPassAreTriedAgainAndThenReported) {
    struct Case {
        const char* name;
        int failures;
        int error;
        State expected;
        bool transient;
    };
    const std::vector<Case> cases = {
        {"one I/O error", 1, EIO, State::acquired, false},
        {"a stale handle twice", 2, ESTALE, State::acquired, false},
        {"I/O errors that last", 1000, EIO, State::failed, true},
        {"no room", 1000, ENOSPC, State::failed, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const fs::path lock = dir.path() / "instance.lock";
        FaultScope faults(
            {.noFlock = true, .linkSuffix = ".owner", .linkFailures = c.failures, .linkError = c.error});
        FileLock l = FileLock::tryLock(lock);
        EXPECT_EQ(l.state(), c.expected) << l.error();
        EXPECT_EQ(l.transient(), c.transient);
        if (c.expected == State::failed) {
            EXPECT_NE(l.error().find(std::strerror(c.error)), std::string::npos) << l.error();
        }
    }
}

// A link that was made but reported an error (its NFS reply lost; the retransmission told EEXIST)
// is known as this start's own: the lock is taken, not judged held by another.
TEST(FileLock, AnOwnerFileWhoseLinkReplyWasLostIsOurs) {
    test::TempDir dir;
    const fs::path lock = dir.path() / "instance.lock";
    FaultScope faults({.noFlock = true, .linkSuffix = ".owner", .lostLinkReplies = true});
    FileLock first = FileLock::tryLock(lock);
    ASSERT_EQ(first.state(), State::acquired) << first.error();
    EXPECT_EQ(FileLock::tryLock(lock).state(), State::held);
    first.release();
    EXPECT_FALSE(fs::exists(fs::symlink_status(FileLock::ownerFile(lock))));
    EXPECT_EQ(FileLock::tryLock(lock).state(), State::acquired);
}

// Take-over claims and entries moved aside that name a process that is gone (left by a start that
// ended, or whose removal failed) are cleaned by the next holder; one of a process that runs stays.
TEST(FileLock, TakeOverClaimsLeftBehindAreCleaned) {
    LinkedLock f;
    std::string mine;
    {
        FileLock l = FileLock::tryLock(f.lock);
        ASSERT_EQ(l.state(), State::acquired) << l.error();
        mine = test::readFile(FileLock::ownerFile(f.lock));
    }
    const std::string gone =
        std::regex_replace(mine, std::regex("pid=\\d+"), "pid=" + std::to_string(endedProcess()));
    const fs::path owner = FileLock::ownerFile(f.lock);
    const fs::path leftClaim = owner.string() + ".takeover-00000000000000aa";
    const fs::path leftAside = owner.string() + ".aside-0000";
    const fs::path liveClaim = owner.string() + ".takeover-00000000000000bb";
    test::writeFile(leftClaim, gone);
    test::writeFile(leftAside, gone);
    test::writeFile(liveClaim, mine);
    FileLock l = FileLock::tryLock(f.lock);
    ASSERT_EQ(l.state(), State::acquired) << l.error();
    EXPECT_FALSE(fs::exists(leftClaim));
    EXPECT_FALSE(fs::exists(leftAside));
    EXPECT_TRUE(fs::exists(liveClaim));
}

// Starts with flock and without it (alternately), 2 to 5 processes at once, meeting at a stale
// owner file or at none, never hold the lock together and never all give way.
TEST(FileLock, StartsWithAndWithoutFlockAtOnceNeverHoldItTogether) {
    std::string mine;
    {
        test::TempDir dir;
        FaultScope faults({.noFlock = true});
        FileLock l = FileLock::tryLock(dir.path() / "instance.lock");
        ASSERT_EQ(l.state(), State::acquired) << l.error();
        mine = test::readFile(FileLock::ownerFile(dir.path() / "instance.lock"));
    }
    for (const bool stale : {false, true}) {
        for (const int starts : {2, 3, 5}) {
            int twice = 0;
            int none = 0;
            for (int round = 0; round < 150; ++round) {
                test::TempDir dir;
                const fs::path lock = dir.path() / "instance.lock";
                if (stale)
                    test::writeFile(FileLock::ownerFile(lock),
                                    std::regex_replace(mine, std::regex("pid=\\d+"),
                                                       "pid=" + std::to_string(endedProcess())));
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
                        test::setLockFaults({.noFlock = (i + round) % 2 == 1});
                        char byte = 0;
                        if (::read(go[0], &byte, 1) != 1) ::_exit(2);
                        FileLock l = FileLock::tryLock(lock);
                        const char got = l.state() == State::acquired ? 'a'
                                         : l.state() == State::held   ? 'h'
                                                                      : 'f';
                        if (::write(results[1], &got, 1) != 1) ::_exit(2);
                        while (::read(done[0], &byte, 1) > 0) {
                        }
                        ::_exit(0);
                    }
                    children.push_back(child);
                }
                ::close(go[0]);
                ::close(results[1]);
                ::close(done[0]);
                const std::string release(static_cast<std::size_t>(starts), 'g');
                ASSERT_EQ(::write(go[1], release.data(), release.size()),
                          static_cast<ssize_t>(release.size()));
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
            EXPECT_EQ(twice, 0) << starts << " starts" << (stale ? " at a stale owner file" : "")
                                << ": rounds with more than one holder";
            EXPECT_EQ(none, 0) << starts << " starts" << (stale ? " at a stale owner file" : "")
                               << ": rounds with no holder";
        }
    }
}

}  // namespace
}  // namespace kh
