/*
 * Decides at start-up whether this process may use a data folder, by trying two file locks in turn
 * and folding their states into one outcome. A lock found held, or an error that may pass, ends
 * the attempt at once and gives back whatever was already taken. A lasting failure is only logged
 * and noted, and the attempt goes on with the other lock. The returned object owns the locks, and
 * notes go only into those it holds.
 */
#include "app/instance_lock.h"

#include "app/toggle_command.h"

#include "base/app_paths.h"
#include "base/debug_log.h"

namespace kh {

namespace {

// For an acquired lock, logs when only one of its two mechanisms worked: a flock problem leaves
// the owner file alone, an owner problem leaves the flock alone.
void logStandIns(const std::filesystem::path& lock, const FileLock& taken) {
    if (!taken.flockProblem().empty())
        DebugLog::log("[instance] " + FileLock::ownerFile(lock).string() + " alone is the lock (" +
                      taken.flockProblem() + ")");
    if (!taken.ownerProblem().empty())
        DebugLog::log("[instance] the flock of " + lock.string() + " alone is the lock (" +
                      taken.ownerProblem() + ")");
}

}  // namespace

InstanceLock InstanceLock::take(const std::filesystem::path& dataDir) {
    InstanceLock out;
    const auto heldBy = [&](const std::filesystem::path& lock) {
        out.release();
        out.outcome_ = Outcome::held;
        out.heldAt_ = lock;
        DebugLog::log("[instance] the data folder " + dataDir.string() + " is in use by another instance (" +
                      lock.string() + ")");
        return std::move(out);
    };
    const auto refused = [&](const std::filesystem::path& lock, const FileLock& failed) {
        out.release();
        out.outcome_ = Outcome::refused;
        out.problem_ = lock.string() + ": " + failed.error();
        DebugLog::log("[instance] cannot tell whether another instance runs (" + out.problem_ + ")");
        return std::move(out);
    };

    std::string standInProblem;
    const std::filesystem::path standIn = standInDataLock(dataDir);
    if (standIn.empty()) {
        standInProblem = "the data folder cannot be looked at";
    } else if (!AppPaths::ensureDir(standIn.parent_path())) {
        standInProblem = "cannot make " + standIn.parent_path().string();
    } else {
        out.standIn_ = FileLock::tryLock(standIn);
        switch (out.standIn_.state()) {
            case FileLock::State::held:
                return heldBy(standIn);
            case FileLock::State::failed:
                // Returns before the folder's own lock is tried.
                if (out.standIn_.transient()) return refused(standIn, out.standIn_);
                standInProblem = out.standIn_.error();
                break;
            case FileLock::State::acquired:
                logStandIns(standIn, out.standIn_);
                break;
        }
    }
    if (!standInProblem.empty()) DebugLog::log("[instance] stand-in lock unusable (" + standInProblem + ")");

    const std::filesystem::path own = dataDir / "instance.lock";
    out.data_ = FileLock::tryLock(own);
    switch (out.data_.state()) {
        case FileLock::State::held:
            return heldBy(own);
        case FileLock::State::failed:
            if (out.data_.transient()) return refused(own, out.data_);
            DebugLog::log("[instance] data folder lock unusable (" + out.data_.error() + ")");
            break;
        case FileLock::State::acquired:
            logStandIns(own, out.data_);
            break;
    }
    // One lock is enough: with a read-only folder, data_ fails but a locked standIn_ still gives
    // acquired.
    if (out.data_.locked() || out.standIn_.locked()) {
        out.outcome_ = Outcome::acquired;
        if (!out.data_.locked())
            DebugLog::log("[instance] " + standIn.string() + " stands in for the data folder's lock");
        return out;
    }
    out.outcome_ = Outcome::unprotected;
    out.problem_ = out.data_.error();
    if (!standInProblem.empty()) out.problem_ += "; " + standInProblem;
    return out;
}

bool InstanceLock::writeNote(std::string_view note) {
    bool written = true;
    for (FileLock* lock : {&standIn_, &data_})
        if (lock->locked()) written = lock->writeNote(note) && written;
    return written;
}

void InstanceLock::release() {
    // The folder's own first: a start finds the stand-in taken until both are gone.
    data_.release();
    standIn_.release();
}

}  // namespace kh
