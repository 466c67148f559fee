#pragma once
// The scripts that find a session's tab, session, terminal or window inside terminal
// applications with a scripting interface (Terminal, iTerm, Ghostty, VS Code through System
// Events). Pure text: every value is inserted as an escaped string literal. On Linux no script
// host exists; the navigator treats every script as not available and the texts are kept for the
// hosts that have one.

#include <string>
#include <string_view>

namespace kh::terminal_scripts {

// A value for a string literal: backslashes doubled, double quotes escaped, carriage returns
// dropped, and each line feed rebuilt as `" & return & "`.
std::string escape(std::string_view value);

std::string terminalTab(std::string_view tty);
std::string iTermIdCondition(std::string_view uniqueId);
std::string iTermTtyCondition(std::string_view tty);
// `condition` is one of the two conditions above (already escaped).
std::string iTermSession(std::string_view condition);
std::string ghosttyById(std::string_view id);
std::string ghosttyByTitle(std::string_view title);
std::string ghosttyByDirectory(std::string_view cwd);
std::string vsCodeWindow(std::string_view bundleId, std::string_view name);

}  // namespace kh::terminal_scripts
