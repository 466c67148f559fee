#pragma once
// Where Claude Code's command line is installed. Its own installer puts it in ~/.local/bin; npm
// puts it in npm's global bin folder, and version managers (nvm, volta, asdf) in folders only the
// user's shell start-up files put on PATH, which a program started from the desktop never sees.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "usage/billing_mode.h"

namespace kh::ClaudeCodeProgram {

inline constexpr const char* kPathMarker = "KLH_LOGIN_PATH_V1";

// The script the login shell runs: the marker, then its PATH on the next line.
std::string loginPathScript();
// The PATH after the last marker in the shell's output (start-up files may print before it).
std::optional<std::string> parseLoginPath(std::string_view output);
// The "prefix" an .npmrc sets (a leading "~/" or "$HOME/" taken from `home`); none when unset.
std::optional<std::filesystem::path> npmrcPrefix(std::string_view text, const std::filesystem::path& home);
// The executable `claude` in one of PATH's folders, in order.
std::optional<std::filesystem::path> onPath(std::string_view path);

// Claude Code's command: ~/.local/bin/claude; else the `claude` on the PATH of the user's login
// shell (run as a login shell, argv only, killed at env.shellTimeout); else the one in npm's global
// bin folder (the prefix of ~/.npmrc, else what `npm prefix -g` answers within
// env.authStatusTimeout, without npm's log file; its answer is kept until either PATH or ~/.npmrc
// changes). Blocking: never on the main thread. Remembered for `known`.
std::optional<std::filesystem::path> find(const ClaudeBillingEnvironment& env);
// What `find` found last, while it is still an executable file; none before the first lookup.
std::optional<std::filesystem::path> known();
// Whether a lookup has ended (found or not).
bool lookedUp();

// For tests: forgets what `find` found.
void forgetForTesting();

}  // namespace kh::ClaudeCodeProgram
