#pragma once
// Desktop-entry texts for the autostart file (pure functions, exposed for tests).

#include <filesystem>
#include <optional>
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

// The program an entry's Exec value starts: its first argument with the quoting and escapes of
// the desktop-entry format undone; none for an empty value or an unclosed quote.
std::optional<std::string> desktopExecProgram(std::string_view execValue);
// The entry `text` with the program of its Exec key replaced by `program`; the arguments after it
// and every other line stay as they are. None when the entry has no Exec key that can be read.
std::optional<std::string> withDesktopExecProgram(std::string_view text, const std::string& program);
// The Exec value of the entry's first Exec key, as written in the file.
std::optional<std::string> desktopExecValue(std::string_view text);

// $XDG_CONFIG_HOME/autostart
std::filesystem::path autostartDir();

}  // namespace kh
