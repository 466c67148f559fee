/*
 * Remembers where agent sessions run and works out which kind of application hosts them.
 * SessionJumpTargetStore::update folds each new target into the stored one through merge under a
 * mutex, and target returns a copy under the same mutex, so callers hold no reference into the
 * map. ClaudeDesktopSessionResolver stands apart from that store: it scans the record files afresh
 * on each call and passes over what it cannot read or parse.
 */
#include "routing/jump_target.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>

#include "base/text_utf8.h"

#include <nlohmann/json.hpp>

namespace kh {

namespace {

template <class T>
void take(std::optional<T>& stored, const std::optional<T>& newer) {
    if (newer) stored = newer;
}

// The unsigned char parameter matters: std::tolower is undefined for negative values, which the
// bytes of non-ASCII UTF-8 text can be in a plain char.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

}  // namespace

void SessionJumpTarget::merge(const SessionJumpTarget& newer) {
    if (newer.sessionId != sessionId) return;
    if (newer.hostKind != SessionHostKind::unknown) hostKind = newer.hostKind;
    take(appName, newer.appName);
    take(bundleIdentifier, newer.bundleIdentifier);
    take(threadId, newer.threadId);
    take(pid, newer.pid);
    take(tty, newer.tty);
    take(terminalSessionId, newer.terminalSessionId);
    take(paneId, newer.paneId);
    take(tmuxTarget, newer.tmuxTarget);
    take(workingDirectory, newer.workingDirectory);
    take(workspacePath, newer.workspacePath);
    take(displayTitle, newer.displayTitle);
    capturedAt = std::max(capturedAt, newer.capturedAt);
    // Confidence does not gate the fields above: with hook (2) stored and inferred (1) arriving, a
    // newer tty is still taken while the confidence stays 2.
    confidence = std::max(confidence, newer.confidence);
}

SessionHostKind SessionJumpTarget::hostKindFor(const std::optional<std::string>& terminalApp,
                                               const std::optional<std::string>& tmuxTarget) {
    // Tested first because tmux runs inside some terminal application: "iTerm2" together with a
    // tmux target gives tmux, not iTerm.
    if (tmuxTarget) return SessionHostKind::tmux;
    if (!terminalApp) return SessionHostKind::unknown;
    // The comparisons below are exact, so the name is trimmed and lower-cased first: " iTerm.app "
    // becomes "iterm.app". A name in none of them gives unknown, which merge does not let replace
    // a known kind.
    const std::string name = lower(utf8::trim(*terminalApp));
    if (name == "terminal" || name == "apple_terminal") return SessionHostKind::terminal;
    if (name == "iterm" || name == "iterm2" || name == "iterm.app") return SessionHostKind::iTerm;
    if (name == "ghostty") return SessionHostKind::ghostty;
    if (name == "visual studio code" || name == "vs code" || name == "vscode" || name == "code")
        return SessionHostKind::vsCode;
    return SessionHostKind::unknown;
}

SessionJumpTargetStore& SessionJumpTargetStore::shared() {
    static SessionJumpTargetStore store;
    return store;
}

void SessionJumpTargetStore::update(const SessionJumpTarget& target) {
    std::lock_guard lock(mutex_);
    auto it = targets_.find(target.sessionId);
    if (it == targets_.end()) {
        targets_.emplace(target.sessionId, target);
        return;
    }
    // Merging into a copy means that a throw while strings are copied leaves the stored target as
    // it was, not half merged.
    SessionJumpTarget merged = it->second;
    merged.merge(target);
    it->second = std::move(merged);
}

std::optional<SessionJumpTarget> SessionJumpTargetStore::target(const std::string& sessionId) const {
    std::lock_guard lock(mutex_);
    auto it = targets_.find(sessionId);
    if (it == targets_.end()) return std::nullopt;
    return it->second;
}

// ---------------------------------------------------------------------------------------------

namespace {

// Visible entries of a folder; nothing when it cannot be listed.
std::vector<std::filesystem::directory_entry> visibleEntries(const std::filesystem::path& dir) {
    std::vector<std::filesystem::directory_entry> out;
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec), end;
    // An error part-way ends the loop without throwing and keeps the entries gathered so far.
    for (; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().rfind('.', 0) != 0) out.push_back(*it);
    return out;
}

bool isFolder(const std::filesystem::directory_entry& e) {
    std::error_code ec;
    return e.is_directory(ec) && !ec;
}

}  // namespace

std::optional<ClaudeDesktopSessionMapping> ClaudeDesktopSessionResolver::mapping(
    const std::string& cliSessionId, const std::filesystem::path& base) {
    // An empty id would otherwise match records whose cliSessionId is an empty string.
    if (cliSessionId.empty()) return std::nullopt;
    std::vector<ClaudeDesktopSessionMapping> found;
    for (const auto& level1 : visibleEntries(base)) {
        if (!isFolder(level1)) continue;
        for (const auto& level2 : visibleEntries(level1.path())) {
            if (!isFolder(level2)) continue;
            for (const auto& file : visibleEntries(level2.path())) {
                if (file.path().extension() != ".json") continue;
                std::ifstream in(file.path(), std::ios::binary);
                if (!in) continue;
                std::stringstream buffer;
                buffer << in.rdbuf();
                // With exceptions turned off, malformed text gives a discarded value, so one bad
                // record does not stop the scan.
                const auto json = nlohmann::json::parse(buffer.str(), nullptr, false);
                if (json.is_discarded() || !json.is_object()) continue;
                const auto cli = json.find("cliSessionId");
                const auto sid = json.find("sessionId");
                if (cli == json.end() || !cli->is_string() || cli->get<std::string>() != cliSessionId)
                    continue;
                if (sid == json.end() || !sid->is_string() || sid->get<std::string>().empty()) continue;
                std::error_code ec;
                auto modified = std::filesystem::last_write_time(file.path(), ec);
                // A record without a readable date still counts, but sorts last within its group.
                if (ec) modified = std::filesystem::file_time_type::min();
                found.push_back({sid->get<std::string>(), cliSessionId, modified});
            }
        }
    }
    if (found.empty()) return std::nullopt;
    // Records whose desktop id is "local_" plus the command-line id go behind the others; within
    // each group the newest comes first. For the id "abc", an older "xyz" wins over a newer
    // "local_abc". Equal dates keep the order of the folder listing.
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        const bool aLocal = a.desktopSessionId == "local_" + a.cliSessionId;
        const bool bLocal = b.desktopSessionId == "local_" + b.cliSessionId;
        if (aLocal != bLocal) return !aLocal;
        return a.modifiedAt > b.modifiedAt;
    });
    return found.front();
}

}  // namespace kh
