#pragma once
// Puts a generated wrapper script in Claude Code's "statusLine" setting. The wrapper keeps the
// latest status report of every agent session in a capture folder (read by the usage subsystem)
// and passes the report on to the command the user had configured before, which it remembers in a
// small state file so that uninstalling can put it back.

#include <filesystem>
#include <optional>
#include <string>

namespace kh {

struct StatusLineInstallerOptions {
    std::filesystem::path home;       // the user's home folder
    std::filesystem::path stateFile;  // where the install state is kept
};

struct StatusLineInstallResult {
    bool ok = true;
    std::string error;
};

namespace StatusLineInstaller {

struct InstallState {
    std::optional<std::string> wrappedCommand;
    bool hadStatusLine = false;
};

StatusLineInstallerOptions defaultOptions();
std::filesystem::path wrapperPath(const StatusLineInstallerOptions& options);
// The command line that runs the wrapper, spelled from "$HOME" so that /bin/sh -c reaches it
// whatever the home folder's name holds.
std::string wrapperCommand(const StatusLineInstallerOptions& options);
// The wrapper's command as this or an earlier version wrote it.
bool isWrapperCommand(const StatusLineInstallerOptions& options, const std::string& command);
const std::string& wrapperScript();

// For tests: the state as stored.
std::optional<InstallState> loadState(const StatusLineInstallerOptions& options);

StatusLineInstallResult installIfNeeded(const StatusLineInstallerOptions& options);
StatusLineInstallResult uninstall(const StatusLineInstallerOptions& options);

}  // namespace StatusLineInstaller

}  // namespace kh
