#pragma once
// The password database entry of the user this process runs as (its real user id).

#include <cstdint>
#include <optional>
#include <string>

namespace kh {

struct UserAccount {
    std::string home;   // the home folder; empty when the entry names none
    std::string shell;  // the login shell; empty when the entry names none
};

// Absent when the database has no entry for the user (or cannot be read).
std::optional<UserAccount> currentUserAccount();

// The login name of a user id; absent when the database has no entry for it.
std::optional<std::string> userNameOf(std::uint32_t uid);

}  // namespace kh
