// The lock of one instance per data folder, met by every start however the folder behaves: starts
// that see the folder writable or read-only (a read-only view of it: the same folder, bind-mounted
// read-only), with flock or without (ENOLCK), one after another and many at once, never both run.
// The stand-in in the cache folder is what a start meets where the folder itself takes no lock.

#include "app/instance_lock.h"
#include "app/toggle_command.h"
#include "base/process_runner.h"
#include "support/lock_faults.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kh {
namespace {

namespace fs = std::filesystem;
using Outcome = InstanceLock::Outcome;

// How one start sees the data folder.
enum class View { writable, readOnly };

// A read-only view of `folder` (a read-only bind mount at another path); needs root. Unmounted
// when it goes, however the test ends.
class ReadOnlyView {
public:
    ReadOnlyView(const fs::path& folder, const fs::path& at) : at_(at) {
        fs::create_directories(at);
        if (::geteuid() != 0) return;
        if (runProcess({"/bin/mount", "--bind", folder.string(), at.string()}).exitCode != 0) return;
        mounted_ = true;
        ok_ = runProcess({"/bin/mount", "-o", "remount,bind,ro", at.string()}).exitCode == 0;
    }
    ~ReadOnlyView() {
        if (mounted_) runProcess({"/bin/umount", at_.string()});
    }
    ReadOnlyView(const ReadOnlyView&) = delete;
    ReadOnlyView& operator=(const ReadOnlyView&) = delete;
    bool ok() const { return ok_; }

private:
    fs::path at_;
    bool mounted_ = false;
    bool ok_ = false;
};

struct Mode {
    View view;
    bool flock;
    const char* name() const {
        if (view == View::readOnly) return flock ? "read-only" : "read-only, no flock";
        return flock ? "writable" : "writable, no flock";
    }
};

const std::vector<Mode> kModes = {
    {View::writable, true}, {View::writable, false}, {View::readOnly, true}, {View::readOnly, false}};

class InstanceLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(data);
        view.emplace(data, home.file("ro-view"));
    }
    InstanceLock take(const Mode& mode) {
        test::setLockFaults({.noFlock = !mode.flock});
        InstanceLock lock = InstanceLock::take(mode.view == View::writable ? data : home.file("ro-view"));
        test::setLockFaults({});
        return lock;
    }
    test::TempHome home;
    fs::path data = home.file(".local/share/KestreliaHost");
    std::optional<ReadOnlyView> view;
};

// Every pair of ways a start may see the folder: the second finds the first, whose note names its
// socket, and is the one instance once the first has let go.
TEST_F(InstanceLockTest, AStartFindsTheHolderWhicheverWayEachSeesTheFolder) {
    if (!view->ok()) GTEST_SKIP() << "no read-only bind mount here (needs root)";
    for (const Mode& first : kModes) {
        for (const Mode& second : kModes) {
            SCOPED_TRACE(std::string(first.name()) + ", then " + second.name());
            InstanceLock holder = take(first);
            ASSERT_EQ(holder.outcome(), Outcome::acquired) << holder.problem();
            EXPECT_EQ(holder.standInOnly(), first.view == View::readOnly);
            ASSERT_TRUE(holder.writeNote("/run/user/1/KestreliaHost/instance.sock\n"));
            InstanceLock later = take(second);
            EXPECT_EQ(later.outcome(), Outcome::held);
            EXPECT_EQ(dataLockSocket(data), "/run/user/1/KestreliaHost/instance.sock");
            holder.release();
            InstanceLock after = take(second);
            EXPECT_EQ(after.outcome(), Outcome::acquired) << after.problem();
        }
    }
}

// Starts in every way at once (2 to 4 processes, each in a way of its own, a few hundred rounds):
// never two holders, never none.
TEST_F(InstanceLockTest, StartsInMixedWaysAtOnceLeaveOneHolder) {
    if (!view->ok()) GTEST_SKIP() << "no read-only bind mount here (needs root)";
    for (const std::size_t starts : {2u, 3u, 4u}) {
        int twice = 0;
        int none = 0;
        for (int round = 0; round < 100; ++round) {
            int go[2], results[2], done[2];
            ASSERT_EQ(::pipe(go), 0);
            ASSERT_EQ(::pipe(results), 0);
            ASSERT_EQ(::pipe(done), 0);
            std::vector<pid_t> children;
            for (std::size_t i = 0; i < starts; ++i) {
                const Mode mode = kModes[(i + static_cast<std::size_t>(round)) % kModes.size()];
                const pid_t child = ::fork();
                if (child == 0) {
                    ::close(go[1]);
                    ::close(results[0]);
                    ::close(done[1]);
                    char byte = 0;
                    if (::read(go[0], &byte, 1) != 1) ::_exit(2);
                    InstanceLock lock = take(mode);
                    const char got = lock.outcome() == Outcome::acquired ? 'a'
                                     : lock.outcome() == Outcome::held   ? 'h'
                                                                         : 'f';
                    if (::write(results[1], &got, 1) != 1) ::_exit(2);
                    while (::read(done[0], &byte, 1) > 0) {
                    }
                    ::_exit(0);  // the locks go with the process, as they would with a start that ends
                }
                children.push_back(child);
            }
            ::close(go[0]);
            ::close(results[1]);
            ::close(done[0]);
            const std::string release(starts, 'g');
            ASSERT_EQ(::write(go[1], release.data(), release.size()), static_cast<ssize_t>(release.size()));
            int acquired = 0;
            for (std::size_t i = 0; i < starts; ++i) {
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

// An error that lasts (I/O errors at the data folder's owner file where flock cannot be had) is
// no "another instance": the start is refused, saying which lock and why.
TEST_F(InstanceLockTest, AnErrorThatLastsRefusesTheStart) {
    test::setLockFaults({.noFlock = true,
                         .linkSuffix = "KestreliaHost/instance.lock.owner",
                         .linkFailures = 1000,
                         .linkError = EIO});
    InstanceLock lock = InstanceLock::take(data);
    test::setLockFaults({});
    EXPECT_EQ(lock.outcome(), Outcome::refused);
    EXPECT_NE(lock.problem().find("instance.lock"), std::string::npos) << lock.problem();
    EXPECT_NE(lock.problem().find(std::strerror(EIO)), std::string::npos) << lock.problem();
    // Nothing of it is kept: the next start, whose folder answers, is the one instance.
    EXPECT_EQ(InstanceLock::take(data).outcome(), Outcome::acquired);
}

}  // namespace
}  // namespace kh
