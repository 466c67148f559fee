#pragma once
// Connects the Claude Code agent to the app: copies our hook script into ~/.claude/hooks/ and
// registers it in ~/.claude/settings.json for the hook events we follow, beside other tools'
// entries. A settings file that is not a JSON object is left untouched and the error reported.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kh {

struct HookInstallerOptions {
    std::filesystem::path home;                           // the user's home folder
    std::optional<std::filesystem::path> scriptResource;  // our shipped hook script; none when missing
    std::function<std::string()> detectPython;            // "python3" when on PATH, else "python"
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

// The event names registered, in order (PermissionRequest last unless skipped).
std::vector<std::string> eventNames(bool skipPermission);

}  // namespace HookInstaller

}  // namespace kh
