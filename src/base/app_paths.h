#pragma once
// The only place that builds the system's folder paths. Follows the XDG base-directory rules,
// so tests redirect everything by setting HOME / XDG_* to a temporary folder.

#include <filesystem>
#include <vector>

namespace kh::AppPaths {

using Path = std::filesystem::path;

Path home();            // $HOME, else the password database entry
Path configDir();       // $XDG_CONFIG_HOME/KestreliaHost        (settings)
Path dataDir();         // $XDG_DATA_HOME/KestreliaHost          (application support)
Path modelsDir();       // dataDir()/models                      (local recognition models)
Path stateDir();        // $XDG_STATE_HOME/KestreliaHost         (logs)
Path cacheDir();        // $XDG_CACHE_HOME/KestreliaHost
Path settingsFile();    // configDir()/settings.json
Path debugLogFolder();  // ~/Documents/Projects/Brightmoor when it is a folder, else stateDir()
Path claudeDir();       // ~/.claude
Path codexHome();       // codexHomeFrom($CODEX_HOME, home())
Path socketDir();       // /tmp (the agents' fixed socket paths live there)
// The Claude desktop application's records of the command-line sessions it shows:
// $XDG_CONFIG_HOME/Claude/claude-code-sessions (its data folder on Linux).
Path claudeDesktopSessionsDir();

// The Codex data folder for a value of CODEX_HOME: ".codex" in `home` when the value is absent or
// empty; else the value with a leading tilde expanded as the shell does ("~" and "~/x" below `home`,
// "~name" and "~name/x" below that user's home folder, and "~name" of no known user left as
// written); any other value as it is.
Path codexHomeFrom(const char* value, const Path& home);

// The shared data folders in precedence order: $XDG_DATA_HOME (~/.local/share), then each folder of
// $XDG_DATA_DIRS (/usr/local/share:/usr/share when unset). Relative folders are left out: what they
// name would depend on where the application was started.
std::vector<Path> dataFolders();

// Creates `dir` (and parents) with mode 0700 when missing; an existing `dir` of ours is set back to
// 0700 (its parents are left as they are). Returns false on failure.
bool ensureDir(const Path& dir);

// The application's private data folders, each 0700 (made so when missing, set back when wider):
// the data folder, its "audio" folder (the recordings) and its models folder. Run at start, before
// anything writes there. False when one could not be made.
bool ensurePrivateDataFolders();

}  // namespace kh::AppPaths
