/*
 * Builds AppleScript source that walks an application's windows and tabs, brings the fitting one
 * to the front and reports the outcome as a short returned word such as "matched" or "miss".
 * Nothing is run here: the functions only return text, joined by lines() from fixed script lines
 * and the caller's values. A value passes through escape() and then inQuotes(), in that order, so
 * that it stays inside its string literal. The iTerm search is put together in two steps, first a
 * condition and then the loop around it.
 */
#include "routing/terminal_scripts.h"

#include <initializer_list>

namespace kh::terminal_scripts {

namespace {

// The line feed goes in before a part, not after it, so the finished script does not end with one.
std::string lines(std::initializer_list<std::string> parts) {
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty()) out += '\n';
        out += p;
    }
    return out;
}

// Expects text that escape() has already treated; a bare double quote inside would end the literal
// early.
std::string inQuotes(std::string_view escaped) {
    return "\"" + std::string(escaped) + "\"";
}

}  // namespace

// The result is complete only inside the quotes of inQuotes(), because a line feed closes the
// literal and opens a second one: a, line feed, b ends up as "a" & return & "b".
std::string escape(std::string_view value) {
    std::string out;
    out.reserve(value.size() + 8);
    for (char c : value) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\r':
                break;
            case '\n':
                out += "\" & return & \"";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// The inner "exit repeat" leaves only the loop over tabs, so the outer loop tests targetTab again
// to stop as well. After raising the tab the script reads the front window's selected tab back:
// "matched" means that it has this tty, "focused" that the steps ran but the check did not agree.
std::string terminalTab(std::string_view tty) {
    const std::string t = inQuotes(escape(tty));
    return lines({
        "tell application \"Terminal\"",
        "  set targetWindow to missing value",
        "  set targetTab to missing value",
        "  repeat with aWindow in windows",
        "    repeat with aTab in tabs of aWindow",
        "      if (tty of aTab as text) is " + t + " then",
        "        set targetWindow to aWindow",
        "        set targetTab to aTab",
        "        exit repeat",
        "      end if",
        "    end repeat",
        "    if targetTab is not missing value then exit repeat",
        "  end repeat",
        "  if targetTab is missing value then return \"miss\"",
        "  try",
        "    if miniaturized of targetWindow then set miniaturized of targetWindow to false",
        "  end try",
        "  set index of targetWindow to 1",
        "  set selected of targetTab to true",
        "  activate",
        "  delay 0.08",
        "  if (tty of selected tab of front window as text) is " + t + " then return \"matched\"",
        "  return \"focused\"",
        "end tell",
    });
}

// Names aSession, the loop variable of iTermSession(), so the two must change together.
std::string iTermIdCondition(std::string_view uniqueId) {
    return "(unique ID of aSession as text) is " + inQuotes(escape(uniqueId));
}

std::string iTermTtyCondition(std::string_view tty) {
    return "(tty of aSession as text) is " + inQuotes(escape(tty));
}

// The condition is inserted as code, not as a literal, so a plain value does not belong here. The
// return inside the innermost loop ends the search at the first session that fits.
std::string iTermSession(std::string_view condition) {
    return lines({
        "tell application \"iTerm\"",
        "  repeat with aWindow in windows",
        "    repeat with aTab in tabs of aWindow",
        "      repeat with aSession in sessions of aTab",
        "        if " + std::string(condition) + " then",
        "          select aWindow",
        "          select aTab",
        "          select aSession",
        "          activate",
        "          return \"matched\"",
        "        end if",
        "      end repeat",
        "    end repeat",
        "  end repeat",
        "  return \"miss\"",
        "end tell",
    });
}

std::string ghosttyById(std::string_view id) {
    return lines({
        "tell application \"Ghostty\"",
        "  repeat with aWindow in windows",
        "    repeat with aTab in tabs of aWindow",
        "      repeat with aTerminal in terminals of aTab",
        "        if (id of aTerminal as text) is " + inQuotes(escape(id)) + " then",
        "          focus aTerminal",
        "          return \"matched-id\"",
        "        end if",
        "      end repeat",
        "    end repeat",
        "  end repeat",
        "  return \"miss\"",
        "end tell",
    });
}

// A part of the tab's name is enough and the first hit wins: "api" also takes a tab named
// "api-tests" if that one comes first.
std::string ghosttyByTitle(std::string_view title) {
    return lines({
        "tell application \"Ghostty\"",
        "  repeat with aWindow in windows",
        "    repeat with aTab in tabs of aWindow",
        "      if (name of aTab as text) contains " + inQuotes(escape(title)) + " then",
        "        focus (focused terminal of aTab)",
        "        return \"matched-title\"",
        "      end if",
        "    end repeat",
        "  end repeat",
        "  return \"miss\"",
        "end tell",
    });
}

// Counts the matches in all windows before focusing, since several terminals can share a
// directory. Only a count of 1 is acted on; 0 and 2 both return "ambiguous", so no match is not
// told apart from too many.
std::string ghosttyByDirectory(std::string_view cwd) {
    return lines({
        "tell application \"Ghostty\"",
        "  set matchedTerminal to missing value",
        "  set matchCount to 0",
        "  repeat with aWindow in windows",
        "    repeat with aTab in tabs of aWindow",
        "      repeat with aTerminal in terminals of aTab",
        "        if (working directory of aTerminal as text) is " + inQuotes(escape(cwd)) + " then",
        "          set matchedTerminal to aTerminal",
        "          set matchCount to matchCount + 1",
        "        end if",
        "      end repeat",
        "    end repeat",
        "  end repeat",
        "  if matchCount is not 1 then return \"ambiguous\"",
        "  focus matchedTerminal",
        "  return \"matched-cwd\"",
        "end tell",
    });
}

// The first try turns a process that is not running into "miss"; the one inside the loop lets the
// search go on past a window whose name cannot be read.
std::string vsCodeWindow(std::string_view bundleId, std::string_view name) {
    return lines({
        "tell application \"System Events\"",
        "  try",
        "    set targetProcess to first process whose bundle identifier is " + inQuotes(escape(bundleId)),
        "  on error",
        "    return \"miss\"",
        "  end try",
        "  repeat with aWindow in windows of targetProcess",
        "    try",
        "      if (name of aWindow as text) contains " + inQuotes(escape(name)) + " then",
        "        set frontmost of targetProcess to true",
        "        perform action \"AXRaise\" of aWindow",
        "        return \"matched\"",
        "      end if",
        "    end try",
        "  end repeat",
        "  return \"miss\"",
        "end tell",
    });
}

}  // namespace kh::terminal_scripts
