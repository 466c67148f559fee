#pragma once
// Makes the Codex command-line agent call our Codex hook script: copies the script into the Codex
// data folder's "hooks" folder and merges a "PermissionRequest" and a "UserPromptSubmit" command
// hook into its "hooks.json", beside every entry of other tools. A hooks file we cannot read as
// the expected shape is left exactly as it is and the problem reported.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace kh {

struct CodexHookInstallerOptions {
    std::filesystem::path dataDir;                        // the Codex data folder
    std::optional<std::filesystem::path> scriptResource;  // our shipped script; none when missing
    // The interpreter the hook command runs (see HookInstaller::detectInterpreter); "python3"
    // when unset.
    std::function<std::string()> detectPython = {};
};

struct CodexHookInstallResult {
    bool ok = true;
    bool skipped = false;  // no Codex data folder: nothing to do
    std::string error;     // the first problem, for the log
};

namespace CodexHookInstaller {

inline constexpr const char* kScriptName = "kestreliahost-codex-hook.py";
inline constexpr int kPermissionTimeout = 70;
inline constexpr int kPromptTimeout = 1;

// CODEX_HOME (a leading "~" expanded) when set and not empty, else ".codex" in the home folder:
// AppPaths::codexHomeFrom, the folder the session monitor reads too.
std::filesystem::path dataDirFrom(const char* codexHome, const std::filesystem::path& home);
std::filesystem::path dataDir();
std::optional<std::filesystem::path> bundledScript();
CodexHookInstallerOptions defaultOptions();

// The hook command: it ends with status 0 when the script is not there (Codex takes a failed
// prompt hook as "block"), else runs the script with `interpreter`; both paths are shell-quoted.
std::string commandFor(const std::string& scriptPath, const std::string& interpreter);

struct MergeResult {
    std::optional<std::string> bytes;  // the new document; none when the file must stay untouched
    std::string error;
};
// Merges our two hooks into the given hooks.json content (none when the file does not exist) as
// edits of its text: our groups are appended, our permission entries get their timeout back, and
// every entry of ours whose command differs from `command` (an earlier version's, or one naming
// the script in another home, from synced dotfiles) gets `command`; every other byte stays as it
// is. No file or an empty one gives a new document.
MergeResult mergeHooksJSON(const std::optional<std::string>& existing, const std::string& command);

CodexHookInstallResult installIfNeeded(const CodexHookInstallerOptions& options);

// Our hook entries (any event, any group) cut out of the given hooks.json content, and every
// other byte kept as it is: a group is removed only when none of its hooks is left, an event only
// when none of its groups is. `bytes` equals the input when nothing of ours was found; none (with
// the error) when the content is not a JSON object.
MergeResult removeOurHooks(const std::string& existing);
// Takes our entries out of hooks.json (rewritten only when it held some), then deletes the
// script. A hooks file that cannot be read or understood is left as it is, reported, and the
// script stays (an entry that may still name it keeps working).
CodexHookInstallResult uninstall(const CodexHookInstallerOptions& options);

}  // namespace CodexHookInstaller
}  // namespace kh
