/*
 * Looks up password entries by numeric id with the reentrant getpwuid_r, whose strings live in a
 * buffer the caller provides. Both functions therefore grow that buffer on demand and copy what
 * they need into std::string before it is freed.
 */
#include "base/user_account.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace kh {

std::optional<UserAccount> currentUserAccount() {
    const long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when it has no value to give.
    std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 16384u);
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        const int rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
        // ERANGE means the buffer was too small. Doubling from 16384 reaches 1 MiB after six
        // retries; from there ERANGE counts as a failure.
        if (rc == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (rc != 0 || !found) return std::nullopt;
        UserAccount account;
        if (found->pw_dir) account.home = found->pw_dir;
        if (found->pw_shell) account.shell = found->pw_shell;
        return account;
    }
}

std::optional<std::string> userNameOf(std::uint32_t uid) {
    const long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 16384u);
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        const int rc = ::getpwuid_r(static_cast<uid_t>(uid), &entry, buffer.data(), buffer.size(), &found);
        if (rc == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (rc != 0 || !found || !found->pw_name) return std::nullopt;
        return std::string(found->pw_name);
    }
}

}  // namespace kh
