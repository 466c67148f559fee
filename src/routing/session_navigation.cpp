/*
 * Records where sessions live and decides how to reach one. Hook events become jump targets in the
 * target store; open later reads the stored target back through resolvedTarget, which fills its
 * gaps from the session, and picks one route: a desktop activator, the terminal navigator or
 * activation of the host application. The order of the branches in open matters, because a session
 * can satisfy more than one of them. A null clock or store falls back to the shared instance.
 */
#include "routing/session_navigation.h"

#include <QLoggingCategory>

#include <filesystem>

#include "base/debug_log.h"
#include "base/text_utf8.h"

Q_DECLARE_LOGGING_CATEGORY(lcJump)

namespace kh {

namespace {

bool startsWith(const std::string& s, std::string_view p) {
    // An s shorter than p is simply unequal, since compare stops at the end of s.
    return s.compare(0, p.size(), p) == 0;
}

// The application's name from its program path or desktop id: the last component without its
// extension ("/usr/share/code/code" gives "code", "org.gnome.Terminal.desktop" gives "org.gnome.Terminal").
std::string appNameFrom(const std::string& path) {
    std::filesystem::path p(path);
    // Only these two extensions are cut. A bare "org.gnome.Terminal" stays whole, although the
    // path type sees ".Terminal" as its extension.
    if (p.extension() == ".desktop" || p.extension() == ".app") return p.stem().string();
    return p.filename().string();
}

}  // namespace

SessionNavigationService::SessionNavigationService(Deps deps) : deps_(std::move(deps)) {}

std::optional<std::string> SessionNavigationService::threadId(const std::string& sessionId) {
    if (sessionId.empty()) return std::nullopt;
    // Splits at the first colon only: "codex-vscode:abc" gives "abc", "a:b:c" gives "b:c", "abc:"
    // falls back to "abc", and a lone ":" gives none.
    const std::size_t colon = sessionId.find(':');
    if (colon == std::string::npos) return sessionId;
    const std::string before = sessionId.substr(0, colon), after = sessionId.substr(colon + 1);
    if (!after.empty()) return after;
    if (!before.empty()) return before;
    return std::nullopt;
}

// Builds the target from this one event alone, so a field the event lacks is also empty in the
// target handed to the store.
void SessionNavigationService::record(const HookEvent& e) {
    SessionJumpTarget t;
    t.sessionId = e.sessionId;
    t.hostKind = SessionJumpTarget::hostKindFor(e.terminalApp, e.tmuxTarget);
    t.appName = e.terminalApp;
    t.pid = e.pid;
    t.tty = e.tty;
    t.terminalSessionId = e.terminalSessionId;
    t.tmuxTarget = e.tmuxTarget;
    t.paneId = e.terminalPaneId;
    t.workingDirectory = e.cwd;
    // The navigator finds an editor window by its workspace, so for this host the working
    // directory doubles as the workspace path.
    if (t.hostKind == SessionHostKind::vsCode) t.workspacePath = e.cwd;
    t.capturedAt = (deps_.clock ? *deps_.clock : Clock::instance()).now();
    // A tmux target or a terminal session id counts as a stable locator; a tty or pid alone leaves
    // the confidence at hook.
    t.confidence = (e.tmuxTarget || e.terminalSessionId) ? JumpTargetConfidence::stableIdentifier
                                                         : JumpTargetConfidence::hook;
    (deps_.store ? *deps_.store : SessionJumpTargetStore::shared()).update(t);
}

void SessionNavigationService::recordCodexHook(const std::string& sessionId,
                                               const std::map<std::string, nlohmann::json>& payload) {
    // A missing key and a value that is not a string both read as none, so a field of the wrong
    // type is skipped instead of making get throw.
    const auto str = [&](const char* key) -> std::optional<std::string> {
        auto it = payload.find(key);
        if (it == payload.end() || !it->second.is_string()) return std::nullopt;
        return it->second.get<std::string>();
    };
    SessionJumpTarget t;
    t.sessionId = sessionId;
    t.appName = str("terminal_app");
    t.tmuxTarget = str("tmux_target");
    // Needs the application name and the tmux target, so both are read from the payload before
    // this.
    t.hostKind = SessionJumpTarget::hostKindFor(t.appName, t.tmuxTarget);
    t.threadId = threadId(sessionId);
    if (auto it = payload.find("pid"); it != payload.end() && it->second.is_number_integer())
        t.pid = it->second.get<std::int64_t>();
    t.tty = str("tty");
    t.terminalSessionId = str("terminal_session_id");
    t.paneId = str("terminal_pane_id");
    t.workingDirectory = str("cwd");
    if (t.hostKind == SessionHostKind::vsCode) t.workspacePath = t.workingDirectory;
    t.capturedAt = (deps_.clock ? *deps_.clock : Clock::instance()).now();
    t.confidence = (payload.count("terminal_session_id") || t.tmuxTarget)
                       ? JumpTargetConfidence::stableIdentifier
                       : JumpTargetConfidence::hook;
    (deps_.store ? *deps_.store : SessionJumpTargetStore::shared()).update(t);
}

// Works on a copy: what is filled in below does not go back to the store and is worked out again
// on the next request.
SessionJumpTarget SessionNavigationService::resolvedTarget(const HookSession& session) const {
    const auto& store = deps_.store ? *deps_.store : SessionJumpTargetStore::shared();
    SessionJumpTarget t;
    if (auto stored = store.target(session.id)) {
        t = *stored;
    } else {
        t.sessionId = session.id;
        t.threadId = threadId(session.id);
        t.pid = session.pid;
        t.tty = session.tty;
        t.workingDirectory = session.cwd;
        t.capturedAt = (deps_.clock ? *deps_.clock : Clock::instance()).now();
        t.confidence = JumpTargetConfidence::inferred;
    }
    // Stored values win; the session only fills the gaps.
    if (!t.pid) t.pid = session.pid;
    if (!t.tty) t.tty = session.tty;
    if (!t.workingDirectory) t.workingDirectory = session.cwd;
    // The title is also a locator, as the navigator searches for a Ghostty terminal by it. A
    // custom transcript title comes before the session name, and the last part of the working
    // directory is the fallback.
    if (!t.displayTitle) {
        if (session.transcriptSnapshot && session.transcriptSnapshot->customTitle)
            t.displayTitle = session.transcriptSnapshot->customTitle;
        else if (session.name)
            t.displayTitle = session.name;
        else
            t.displayTitle = lastPathComponent(session.cwd);
    }
    // The host is looked up only when the target names no application. This runs on the thread
    // that called open, before the jump is handed to runJump.
    if (!t.appName && t.pid && deps_.hostAppForPid) {
        if (auto host = deps_.hostAppForPid(*t.pid)) {
            // Linux: the desktop id is what the host path names; the activator resolves it again.
            t.bundleIdentifier = appNameFrom(*host);
            t.appName = appNameFrom(*host);
        }
    }
    // Has to follow the host lookup, which may just have supplied the application name. A kind
    // already known from the store is kept.
    if (t.hostKind == SessionHostKind::unknown)
        t.hostKind = SessionJumpTarget::hostKindFor(t.appName, t.tmuxTarget);
    return t;
}

void SessionNavigationService::open(const HookSession& session) {
    const std::string& id = session.id;
    // Desktop sessions leave before resolvedTarget, so no store or host lookup is made for them.
    if (startsWith(id, "codex-desktop:")) {
        if (deps_.codexDesktopBringToFront)
            deps_.codexDesktopBringToFront(threadId(id).value_or(""));
        else
            qCInfo(lcJump, "codex desktop not available sid=%s", utf8::firstCodePoints(id, 8).c_str());
        return;
    }
    SessionJumpTarget target = resolvedTarget(session);
    // The id prefix decides the host here, whatever the stored target says. This must come before
    // the locator test below, which lets a vsCode target through even without a tty or terminal
    // id.
    if (startsWith(id, "codex-vscode:")) {
        target.hostKind = SessionHostKind::vsCode;
        if (!target.appName) target.appName = "Visual Studio Code";
        if (!target.bundleIdentifier) target.bundleIdentifier = "com.microsoft.VSCode";
        if (!target.workspacePath) target.workspacePath = session.cwd;
    }
    if (target.tmuxTarget || target.terminalSessionId || target.tty ||
        target.hostKind == SessionHostKind::vsCode) {
        if (!deps_.navigator) return;
        // The jump may run on another thread, so it holds its own copy of the target and the
        // navigator pointer instead of this; the navigator must outlive it. The completion does
        // use this, so the service must still exist when it runs.
        const TerminalSessionNavigator* navigator = deps_.navigator;
        auto jump = [navigator, target] { return navigator->jump(target); };
        auto done = [this, sid = utf8::firstCodePoints(id, 8)](SessionJumpResult result) {
            lastResult_ = result;
            qCInfo(lcJump, "jump sid=%s result=%s", sid.c_str(), result.description().c_str());
            debugLog("[SessionNavigation] jump sid=" + sid + " result=" + result.description());
        };
        if (deps_.runJump)
            deps_.runJump(std::move(jump), std::move(done));
        else
            done(jump());
        return;
    }
    // Reached without a locator. A session whose id does not start with "codex-" is resumed by id
    // when it has no pid or its pid has no channel; an empty channelAvailable counts as no
    // channel.
    if (!startsWith(id, "codex-") &&
        (!session.pid || !deps_.channelAvailable || !deps_.channelAvailable(*session.pid))) {
        if (deps_.claudeDesktopResume)
            deps_.claudeDesktopResume(id);
        else
            qCInfo(lcJump, "claude desktop resume not available sid=%s",
                   utf8::firstCodePoints(id, 8).c_str());
        return;
    }
    // Left here are "codex-" sessions without a locator and other sessions whose channel exists;
    // for them the host application is the closest reachable place.
    if (deps_.activateAsync) deps_.activateAsync(session);
}

}  // namespace kh
