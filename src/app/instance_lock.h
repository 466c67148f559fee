#pragma once
// The lock that keeps one instance on a data folder, met by every start however the file system
// behaves. Every start takes the same two locks, each by flock and by owner file (FileLock):
//
// 1. The stand-in, in this user's cache folder, named by the data folder's device and inode: taken
//    by every start on this machine, whether or not the data folder itself takes a lock (read-only
//    at one start and writable at the next, flock there at one start and not at another).
// 2. The data folder's own lock, where it can be had: it also keeps off a start on another machine
//    sharing the folder, and an earlier release's instance, which took only this one.
//
// Either held: another instance runs, and its note names its socket. An error that may pass (I/O,
// a stale NFS handle, a lost reply) that lasts through the tries refuses the start: whether
// another instance runs is not known. A lasting property (a read-only folder, something else at
// the owner file) leaves the other lock alone to keep starts apart; without either the start runs
// unprotected.

#include "base/file_lock.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace kh {

class InstanceLock {
public:
    enum class Outcome {
        acquired,     // this start is the one instance on the folder
        held,         // another instance holds it: heldAt()'s note names its socket
        refused,      // an error lasted: problem() says which; nothing may start
        unprotected,  // neither lock can be had at all: problem() says why
    };

    InstanceLock() = default;
    // Takes the locks of the data folder `dataDir` (which exists), the stand-in first.
    static InstanceLock take(const std::filesystem::path& dataDir);

    Outcome outcome() const { return outcome_; }
    const std::filesystem::path& heldAt() const { return heldAt_; }
    const std::string& problem() const { return problem_; }
    // Whether only the stand-in keeps starts off the folder (its own lock cannot be had).
    bool standInOnly() const { return standIn_.locked() && !data_.locked(); }

    // Puts `note` in each lock this start holds; false when one could not be written.
    bool writeNote(std::string_view note);
    void release();

private:
    Outcome outcome_ = Outcome::unprotected;
    std::filesystem::path heldAt_;
    std::string problem_;
    FileLock standIn_;
    FileLock data_;
};

}  // namespace kh
