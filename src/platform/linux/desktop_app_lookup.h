#pragma once
// Installed applications by desktop-file id (freedesktop.org desktop entries): the applications
// folders of $XDG_DATA_HOME and $XDG_DATA_DIRS, the command line of an entry's Exec key, and
// starting it. Ids are only ever compared with the ids of the files found, never turned into paths.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kh {

struct DesktopAppEntry {
    std::string id;  // desktop-file id without ".desktop"; a subfolder adds "<folder>-"
    std::filesystem::path file;
    std::string name;              // Name, ill-formed UTF-8 replaced
    std::string exec;              // Exec, string escapes resolved
    std::string tryExec;           // TryExec
    std::string icon;              // Icon
    std::string startupWMClass;    // StartupWMClass
    std::string workingDirectory;  // Path
    bool terminal = false;
    bool noDisplay = false;  // kept out of menus; still started by id
    bool hidden = false;     // deleted: hides the entries of the same id in later folders too
};

// The [Desktop Entry] group of one file; none when it has no such group or is not of the
// Application type.
std::optional<DesktopAppEntry> parseDesktopAppEntry(std::string_view text);

// applications/ under $XDG_DATA_HOME (~/.local/share when unset), then under each folder of
// $XDG_DATA_DIRS (/usr/local/share:/usr/share when unset): the first holds the user's entries,
// which take precedence.
std::vector<std::filesystem::path> desktopApplicationFolders();

// Every application entry, each id once (the first folder's), in folder order; entries that are
// hidden or whose TryExec program is missing are left out, and so are files and folders whose names
// are not UTF-8 (no id could name them). Links to files and folders are followed, each folder
// listed once however many links lead to it; the walk is bounded in depth and entries.
std::vector<DesktopAppEntry> installedDesktopApps();

// The entry of this id (with or without ".desktop"); none when not installed, hidden, or its
// TryExec program is missing.
std::optional<DesktopAppEntry> findDesktopApp(std::string_view id);

// The programs to start for an entry with these local files: one argv, or one per file when the
// Exec key takes a single file (%f, %u). None when the Exec key breaks the quoting rules (a
// reserved character outside quotes, a bad escape, an unknown field code): such a line is not run.
std::optional<std::vector<std::vector<std::string>>> desktopExecCommands(
    const DesktopAppEntry& entry, const std::vector<std::string>& files);

// Starts the entry's program(s) detached (a session of their own, no pipes back), argv only (never
// through a shell); false when the command line is invalid or a program is missing or did not start.
bool launchDesktopApp(const DesktopAppEntry& entry, const std::vector<std::string>& files = {});

}  // namespace kh
