#pragma once
// Faults that the lock's system calls meet in this test program (and the children it forks), as a
// file system gives them: flock answering ENOLCK (NFS without its lock daemon), a link failing with
// an error that may pass, a link that is made but reports EEXIST (its NFS reply lost and the
// retransmission refused). The program's own flock and link stand in front of the C library's and
// pass every call through while no fault is set. Link the program with lock_faults.cpp.

#include <string>

namespace kh::test {

struct LockFaults {
    bool noFlock = false;
    std::string linkSuffix;  // the faults below apply to links made at a path ending so
    int linkFailures = 0;    // so many links fail with `linkError`, without linking
    int linkError = 0;
    bool lostLinkReplies = false;  // every link is made and reports EEXIST
};

// Sets the faults of this process from now on (a default LockFaults clears them).
void setLockFaults(const LockFaults& faults);

}  // namespace kh::test
