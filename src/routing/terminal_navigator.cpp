/*
 * Turns a jump target into a focused window, tab or pane. jump chooses a method by tmux target
 * first and host kind second; the method tries its locators through scripts or programs and, when
 * none matches, falls back through appOnlyOr to activating the application. The result tells how
 * close it got: exact, appOnly, or unavailable with a reason. The methods are const and keep
 * nothing between jumps, so all they need must be in the target or in the injected dependencies.
 */
#include "routing/terminal_navigator.h"

#include <QLoggingCategory>

#include "agents/hooks/hook_session.h"
#include "base/text_utf8.h"
#include "routing/terminal_scripts.h"

Q_LOGGING_CATEGORY(lcJump, "com.brightmoor.KestreliaHost.SessionNavigation")

namespace kh {

namespace ts = terminal_scripts;

std::string SessionJumpResult::description() const {
    switch (kind) {
        case Kind::exact:
            return "exact";
        case Kind::appOnly:
            return "appOnly";
        case Kind::unavailable:
            break;
    }
    return "unavailable(\"" + reason + "\")";
}

TerminalSessionNavigator::TerminalSessionNavigator(Deps deps) : deps_(std::move(deps)) {
    // Filled in here so that run can call deps_.run without a check. The script, activation and
    // window-raising functions get no such default and are tested where they are used.
    if (!deps_.run)
        deps_.run = [](const std::vector<std::string>& argv, const ProcessOptions& o) {
            return runProcess(argv, o);
        };
}

std::optional<std::string> TerminalSessionNavigator::normalizedTTY(const std::optional<std::string>& tty) {
    if (!tty) return std::nullopt;
    const std::string t = utf8::trim(*tty);
    if (t.empty() || t == "??" || t == "-") return std::nullopt;
    if (t.rfind("/dev/", 0) == 0) return t;
    return "/dev/" + t;
}

bool TerminalSessionNavigator::run(const std::vector<std::string>& argv) const {
    // The runner is given a time limit and 64 KiB of output at most; the output itself is not
    // read, only whether the run was ok.
    ProcessOptions options;
    options.timeout = kProgramTimeout;
    options.maxOutputBytes = 64 * 1024;
    return deps_.run(argv, options).ok();
}

std::optional<std::string> TerminalSessionNavigator::runScript(const std::string& script) const {
    if (!deps_.runScript) {
        qCInfo(lcJump, "script host not available on this system");
        return std::nullopt;
    }
    auto out = deps_.runScript(script);
    // Callers compare the output with exact words such as "matched", so surrounding whitespace
    // like a final newline has to go.
    if (out) *out = utf8::trim(*out);
    return out;
}

bool TerminalSessionNavigator::activate(const SessionJumpTarget& target) const {
    if (!target.bundleIdentifier && !target.appName) return false;
    return deps_.activateApp && deps_.activateApp(target.bundleIdentifier, target.appName);
}

SessionJumpResult TerminalSessionNavigator::appOnlyOr(const SessionJumpTarget& target,
                                                      const std::string& reason) const {
    // The reason survives only when the activation fails too; a successful one reports appOnly
    // without it.
    return activate(target) ? SessionJumpResult::appOnly() : SessionJumpResult::unavailable(reason);
}

SessionJumpResult TerminalSessionNavigator::jump(const SessionJumpTarget& target) const {
    // Comes before the switch because a tmux session also has a host kind, and the terminal's own
    // method would not select the pane inside tmux.
    if (target.tmuxTarget) return jumpTmux(target);
    switch (target.hostKind) {
        case SessionHostKind::terminal:
            return jumpTerminal(target);
        case SessionHostKind::iTerm:
            return jumpITerm(target);
        case SessionHostKind::ghostty:
            return jumpGhostty(target);
        case SessionHostKind::vsCode:
            return jumpVSCode(target);
        default:
            return appOnlyOr(target, "unsupported host");
    }
}

SessionJumpResult TerminalSessionNavigator::jumpTmux(const SessionJumpTarget& target) const {
    // The terminal that shows tmux first; its own result does not count.
    SessionJumpTarget outer = target;
    // Clearing the tmux target ends the recursion: with it set, jump would come straight back
    // here. The host kind is worked out again from the application name alone, so that the switch
    // can pick the terminal's own method.
    outer.tmuxTarget.reset();
    outer.hostKind = SessionJumpTarget::hostKindFor(outer.appName, std::nullopt);
    (void)jump(outer);
    // The pane's window becomes current too, so the selected pane is the one on screen.
    run({"tmux", "select-window", "-t", *target.tmuxTarget});
    // Selecting the pane alone decides the result; a failed select-window is ignored.
    if (run({"tmux", "select-pane", "-t", *target.tmuxTarget})) return SessionJumpResult::exact();
    return appOnlyOr(target, "tmux select-pane failed");
}

SessionJumpResult TerminalSessionNavigator::jumpTerminal(const SessionJumpTarget& target) const {
    const auto tty = normalizedTTY(target.tty);
    if (!tty) return appOnlyOr(target, "Terminal TTY missing");
    const auto out = runScript(ts::terminalTab(*tty));
    if (out && (*out == "matched" || *out == "focused")) return SessionJumpResult::exact();
    return appOnlyOr(target, "Terminal tab not found");
}

SessionJumpResult TerminalSessionNavigator::jumpITerm(const SessionJumpTarget& target) const {
    std::optional<std::string> condition;
    if (target.terminalSessionId) {
        std::string last;
        std::size_t start = 0;
        const std::string& id = *target.terminalSessionId;
        // Keeps the last non-empty part between colons. For "w0t1p0:ABC" the first pass stores
        // "w0t1p0" and moves start to 7; the second finds no colon, stores "ABC" and moves start
        // past the end. The min turns npos into the length, so the loop ends there.
        while (start <= id.size()) {
            const std::size_t colon = std::min(id.find(':', start), id.size());
            if (colon > start) last = id.substr(start, colon - start);
            start = colon + 1;
        }
        if (!last.empty()) condition = ts::iTermIdCondition(last);
    }
    // The tty replaces a missing id and is not a second attempt: when an id is given but matches
    // no session, the tty is not tried.
    if (!condition) {
        if (const auto tty = normalizedTTY(target.tty)) condition = ts::iTermTtyCondition(*tty);
    }
    if (!condition) return appOnlyOr(target, "iTerm session id missing");
    // An empty optional, as when there is no script host, compares unequal and so counts as not
    // found.
    if (runScript(ts::iTermSession(*condition)) == "matched") return SessionJumpResult::exact();
    return appOnlyOr(target, "iTerm session not found");
}

SessionJumpResult TerminalSessionNavigator::jumpGhostty(const SessionJumpTarget& target) const {
    // Id, title and directory are tried in turn, and the first match ends the search. Each script
    // answers with its own word, so the comparison has to change together with the script.
    if (target.terminalSessionId && !target.terminalSessionId->empty() &&
        runScript(ts::ghosttyById(*target.terminalSessionId)) == "matched-id")
        return SessionJumpResult::exact();
    if (target.displayTitle) {
        const std::string title = utf8::trim(*target.displayTitle);
        if (!title.empty() && runScript(ts::ghosttyByTitle(title)) == "matched-title")
            return SessionJumpResult::exact();
    }
    if (target.workingDirectory && !target.workingDirectory->empty()) {
        if (runScript(ts::ghosttyByDirectory(*target.workingDirectory)) == "matched-cwd")
            return SessionJumpResult::exact();
        return appOnlyOr(target, "Ghostty terminal is ambiguous");
    }
    return appOnlyOr(target, "Ghostty locator missing");
}

SessionJumpResult TerminalSessionNavigator::jumpVSCode(const SessionJumpTarget& target) const {
    // A target without a workspace path, such as one inferred from the session, can still be found
    // by its working directory.
    const auto workspace = target.workspacePath ? target.workspacePath : target.workingDirectory;
    if (!workspace) return appOnlyOr(target, "VS Code workspace not found");
    // Without an identifier in the target, the window list is asked for "code" but the script
    // below for "com.microsoft.VSCode".
    const std::string bundle = target.bundleIdentifier.value_or("code");
    std::string name = lastPathComponent(*workspace);
    // "/home/me/app.code-workspace" gives "app", the text looked for in window titles. An empty
    // name skips both searches, because every title contains it.
    name = utf8::replaceAll(name, ".code-workspace", "");
    if (!name.empty()) {
        if (runScript(ts::vsCodeWindow(target.bundleIdentifier.value_or("com.microsoft.VSCode"), name)) ==
            "matched")
            return SessionJumpResult::exact();
        // Linux: the window manager's window list stands in for System Events.
        if (deps_.raiseWindowTitled && deps_.raiseWindowTitled(bundle, name))
            return SessionJumpResult::exact();
    }
    // Only an absolute path goes to the command line, so a value can never read as an option.
    if (!workspace->empty() && workspace->front() == '/' && run({"code", "--reuse-window", *workspace}))
        return SessionJumpResult::appOnly();
    // Reached when the workspace is not an absolute path or the code command failed. Where that
    // command succeeds the result is appOnly, not exact.
    return appOnlyOr(target, "VS Code workspace not found");
}

}  // namespace kh
