#pragma once
// Desktop-entry texts for the autostart file (pure functions, exposed for tests).

#include <filesystem>
#include <string>
#include <string_view>

namespace kh {

// One argument of an Exec key, quoted and escaped by the freedesktop.org desktop-entry rules.
std::string desktopExecArgument(std::string_view argument);
// The whole autostart entry that starts `executable`.
std::string autostartEntry(const std::string& executable);
// False when the entry hides itself ("Hidden=true") or is switched off for the session
// ("X-GNOME-Autostart-enabled=false").
bool autostartEntryEnabled(std::string_view text);

// $XDG_CONFIG_HOME/autostart
std::filesystem::path autostartDir();

}  // namespace kh
