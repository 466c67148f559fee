#pragma once
// Connects the Claude Code agent to the app: copies our hook script into ~/.claude/hooks/ and
// registers it in ~/.claude/settings.json for the hook events we follow, beside other tools'
// entries. A settings file that is not a JSON object is left untouched and the error reported.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kh {

struct HookInstallerOptions {
    std::filesystem::path home;                           // the user's home folder
    std::optional<std::filesystem::path> scriptResource;  // our shipped hook script; none when missing
    // The interpreter the hook command runs: an absolute path (found once, at install time), or
    // a bare name for the shell to look up.
    std::function<std::string()> detectPython;
};

struct HookInstallResult {
    bool ok = true;
    std::string error;  // the first problem, for the log and the settings window
};

namespace HookInstaller {

inline constexpr const char* kScriptName = "moorpanel-hook.py";
inline constexpr const char* kQuaylineScript = "quayline-state.py";

// The options for this user and this installation.
HookInstallerOptions defaultOptions();
// The hook script shipped with the app, if it can be found.
std::optional<std::filesystem::path> bundledScript();

HookInstallResult installIfNeeded(const HookInstallerOptions& options);
HookInstallResult uninstall(const HookInstallerOptions& options);

// The interpreter for the hook command: /usr/bin/python3 when it exists, else the one that
// python3 (or python) on PATH runs, asked for its own path, so that a version manager's shim is
// not paid for at every event; "python3" when none is found. May run python3 for up to 5 s: never
// on the main thread.
std::string detectInterpreter();
// The same with another preferred interpreter than /usr/bin/python3.
std::string detectInterpreterPreferring(const std::filesystem::path& preferred);
// The registered command line: it ends with status 0 when the script is gone, and spells every
// path so that /bin/sh -c finds it however the home folder is spelled.
std::string hookCommand(const HookInstallerOptions& options);
// A hook command is ours when it names our script (also the forms of earlier versions).
bool isOurCommand(const std::string& command);
// A word /bin/sh reads as exactly `text` (single-quoted unless plain).
std::string shellQuoted(std::string_view text);
// `path` as a shell word: "$HOME"-relative inside `home`, else quoted; none when the word would
// not be UTF-8 (settings.json cannot hold it).
std::optional<std::string> shellPath(const std::filesystem::path& path, const std::filesystem::path& home);

}  // namespace HookInstaller

}  // namespace kh
