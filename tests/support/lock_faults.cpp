/*
 * Defines flock and link in the program itself, so its calls land here first and either meet a
 * fault or go on to the next definition, found with RTLD_NEXT. Both read one process-wide
 * LockFaults, which setLockFaults replaces whole.
 */
#include "support/lock_faults.h"

#include <dlfcn.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace kh::test {

namespace {

LockFaults& faults() {
    static LockFaults current;
    return current;
}

// An empty suffix matches nothing, so default faults leave links alone.
bool endsWith(std::string_view text, std::string_view suffix) {
    return !suffix.empty() && text.size() >= suffix.size() &&
           text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

void setLockFaults(const LockFaults& f) {
    faults() = f;
}

}  // namespace kh::test

extern "C" int flock(int fd, int operation) {
    using Real = int (*)(int, int);
    static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "flock"));
    if (kh::test::faults().noFlock) {
        errno = ENOLCK;
        return -1;
    }
    return real(fd, operation);
}

extern "C" int link(const char* from, const char* to) {
    using Real = int (*)(const char*, const char*);
    static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "link"));
    auto& f = kh::test::faults();
    if (kh::test::endsWith(to, f.linkSuffix)) {
        if (f.linkFailures > 0) {
            // Counted down before lost replies apply: with 2 failures and lostLinkReplies set, the
            // third link is the first one made.
            --f.linkFailures;
            errno = f.linkError;
            return -1;
        }
        if (f.lostLinkReplies) {
            // A real failure keeps its own errno.
            if (real(from, to) == 0) errno = EEXIST;
            return -1;
        }
    }
    return real(from, to);
}
