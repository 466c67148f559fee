#pragma once
// Performs a jump to a session's place: the tmux pane for real (tmux select-window and
// select-pane), a VS Code folder or workspace through `code --reuse-window`, a window whose title
// names the workspace, and otherwise the hosting application brought to the front. Terminal, iTerm
// and Ghostty locate their tab only through a script host, which Linux has not: those jumps end
// with the application. Blocking (outside programs, each under a time-out): call it off the main
// thread.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/process_runner.h"
#include "routing/jump_target.h"

namespace kh {

// The outcome of a jump: the exact place, only the application, or nothing with a reason.
struct SessionJumpResult {
    enum class Kind { exact, appOnly, unavailable };
    Kind kind = Kind::unavailable;
    std::string reason;  // for unavailable

    static SessionJumpResult exact() { return {Kind::exact, {}}; }
    static SessionJumpResult appOnly() { return {Kind::appOnly, {}}; }
    static SessionJumpResult unavailable(std::string why) { return {Kind::unavailable, std::move(why)}; }
    // "exact", "appOnly" or "unavailable("<reason>")".
    std::string description() const;
    bool operator==(const SessionJumpResult&) const = default;
};

class TerminalSessionNavigator {
public:
    static constexpr std::chrono::seconds kProgramTimeout{10};

    struct Deps {
        // Runs a program (argv, no shell); runProcess when empty.
        std::function<ProcessResult(const std::vector<std::string>& argv, const ProcessOptions&)> run;
        // Runs a script through the platform's script host; nothing on Linux (none exists).
        std::function<std::optional<std::string>(const std::string& script)> runScript;
        // Brings the application of a desktop id or an application name to the front.
        std::function<bool(const std::optional<std::string>& desktopId,
                           const std::optional<std::string>& appName)>
            activateApp;
        // Raises a window of the application whose title contains `titlePart`.
        std::function<bool(const std::optional<std::string>& desktopId, const std::string& titlePart)>
            raiseWindowTitled;
    };

    explicit TerminalSessionNavigator(Deps deps = {});

    SessionJumpResult jump(const SessionJumpTarget& target) const;

    // Trimmed; "", "??" and "-" are no tty; "/dev/" is put in front when missing.
    static std::optional<std::string> normalizedTTY(const std::optional<std::string>& tty);

private:
    SessionJumpResult jumpTmux(const SessionJumpTarget& target) const;
    SessionJumpResult jumpTerminal(const SessionJumpTarget& target) const;
    SessionJumpResult jumpITerm(const SessionJumpTarget& target) const;
    SessionJumpResult jumpGhostty(const SessionJumpTarget& target) const;
    SessionJumpResult jumpVSCode(const SessionJumpTarget& target) const;
    // The application alone: appOnly when it came forward, else unavailable with `reason`.
    SessionJumpResult appOnlyOr(const SessionJumpTarget& target, const std::string& reason) const;
    bool activate(const SessionJumpTarget& target) const;
    bool run(const std::vector<std::string>& argv) const;
    std::optional<std::string> runScript(const std::string& script) const;

    Deps deps_;
};

}  // namespace kh
