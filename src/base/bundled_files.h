#pragma once
// The files the application ships beside its programs: the hook scripts, the PTY wrapper and its
// install script, the built-in templates. An installed copy keeps them in
// <prefix>/share/kestreliahost with its programs in <prefix>/bin, and finds them from its own
// program's path, so a copy moved to another prefix still finds them. Only a program that runs
// from the build tree looks in the checkout's resources/ as well: an installed copy never reads
// the checkout, whether it is still there or not.

#include <filesystem>
#include <optional>
#include <string_view>

namespace kh {

// The folder of this process's program, empty when it cannot be told.
std::filesystem::path runningProgramDir();

// Where an installed program in `programDir` keeps the shipped files (<prefix>/share/kestreliahost).
std::filesystem::path installedDataDir(const std::filesystem::path& programDir);

// True when `programDir` lies inside the build tree this program was built in.
bool isBuildTreeProgramDir(const std::filesystem::path& programDir);

// The shipped file `relative` (for example "hooks/moorpanel-hook.py") for a program in
// `programDir`, its path made canonical; none when it is not there.
std::optional<std::filesystem::path> bundledFile(const std::filesystem::path& programDir,
                                                 std::string_view relative);
// The same for this process's program.
std::optional<std::filesystem::path> bundledFile(std::string_view relative);

}  // namespace kh
