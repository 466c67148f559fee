/*
 * Reads the small JSON files that describe wrapped codex processes, matches them to sessions and
 * removes those whose process has died. readCodexSidecars turns the valid files of live processes
 * into records, and assignSidecarPids passes these to a SidecarMatcher, which picks a pid by
 * folder and start time. reapDeadMoorptySidecars goes through the same listing and reader but
 * deletes. Apart from that, dictEqual compares two session maps, and CodexSessionIds takes session
 * ids out of file names and keys.
 */
#include "agents/monitors/pty_wrapper_sidecars.h"

#include "base/file_read.h"
#include "base/json_util.h"
#include "base/path_ops.h"
#include "base/text_utf8.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <system_error>

namespace kh {

namespace {

namespace fs = std::filesystem;
using Json = json::Json;

constexpr std::size_t kSidecarLimit = 64 * 1024;
constexpr std::string_view kPrefix = "moorpty-";
constexpr std::string_view kSuffix = ".json";

std::string resolved(const std::string& path) {
    return resolvedRealPath(path).value_or(path);
}

bool isSidecarName(std::string_view name) {
    return name.size() >= kPrefix.size() + kSuffix.size() && name.starts_with(kPrefix) &&
           name.ends_with(kSuffix);
}

// Names in `dir` that look like sidecars, in listing order.
std::vector<std::string> sidecarNames(const fs::path& dir) {
    std::vector<std::string> names;
    // A directory that cannot be listed counts as empty, so callers simply find no sidecars.
    for (auto& name : listDirectoryNames(dir).value_or(std::vector<std::string>{}))
        if (isSidecarName(name)) names.push_back(std::move(name));
    return names;
}

// The object in a regular file of ours; links, other users' files and non-objects give none.
std::optional<Json> readOwnJsonObject(const fs::path& path) {
    const auto file = openRegularFile(path, LinkPolicy::refuse);
    // The size is checked before the read, so a file above 64 KiB is not loaded at all.
    if (!file.ok() || file.identity.uid != currentUserId() || file.identity.size > kSidecarLimit)
        return std::nullopt;
    auto text = readAt(file.fd.get(), 0, static_cast<std::size_t>(file.identity.size));
    if (!text || text->empty()) return std::nullopt;
    auto decoded = json::decodeObject(*text, kSidecarLimit);
    return std::move(decoded.value);
}

// "pid" as an integer, or a floating number truncated toward zero; it must be a valid process id.
std::optional<std::int64_t> sidecarPid(const Json& obj) {
    const auto it = obj.find("pid");
    if (it == obj.end() || !it->is_number()) return std::nullopt;
    double value = 0;
    if (it->is_number_float()) {
        // The fraction goes before the range check below: 1234.7 gives 1234, while 0.9 becomes 0
        // and is refused.
        value = std::trunc(it->get<double>());
        if (!std::isfinite(value)) return std::nullopt;
    } else if (it->is_number_unsigned()) {
        const auto u = it->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(INT32_MAX)) return std::nullopt;
        value = static_cast<double>(u);
    } else {
        // Large values may be rounded as a double, but those lie far outside the pid range, so the
        // check below still refuses them.
        value = static_cast<double>(it->get<std::int64_t>());
    }
    if (value < 1 || value > INT32_MAX) return std::nullopt;
    return static_cast<std::int64_t>(value);
}

// Deletes the entry only when the current user owns it and it has the expected type. A failed
// removal is ignored, as ec is not read.
void removeOwn(const fs::path& path, bool socket) {
    const auto info = pathInfo(path, false);
    if (info.type == PathInfo::Type::missing || info.uid != currentUserId()) return;
    if (info.type != (socket ? PathInfo::Type::socket : PathInfo::Type::regular)) return;
    std::error_code ec;
    fs::remove(path, ec);
}

}  // namespace

namespace PtyWrapperSidecars {

bool processAlive(std::int64_t pid) {
    if (pid < 1 || pid > INT32_MAX) return false;
    return canSignalProcess(pid);
}

std::vector<MoorptySidecar> readCodexSidecars(const fs::path& dir, const AliveProbe& alive) {
    std::vector<MoorptySidecar> out;
    for (const auto& name : sidecarNames(dir)) {
        const auto obj = readOwnJsonObject(dir / name);
        if (!obj) continue;
        const auto pid = sidecarPid(*obj);
        const auto cmd = json::getString(*obj, "cmd");
        const auto cwd = json::getString(*obj, "cwd");
        const auto started = json::getNumber(*obj, "started_at");
        // A record needs every field; one with a missing or unusable value is skipped, and the
        // other files are still read.
        if (!pid || !cmd || *cmd != "codex" || !cwd || cwd->empty() || !started || !std::isfinite(*started))
            continue;
        // An empty probe falls back to processAlive, so a caller can put its own check in its
        // place.
        if (!(alive ? alive(*pid) : processAlive(*pid))) continue;
        // started_at counts seconds since the clock's epoch and keeps its fraction: 1.5 is 1500 ms
        // after it.
        const auto at = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::duration<double>(*started)));
        out.push_back(MoorptySidecar{*pid, resolved(*cwd), at});
    }
    return out;
}

std::optional<std::int64_t> SidecarMatcher::pidFor(std::string_view key, const std::string& cwd,
                                                   std::chrono::system_clock::time_point start) {
    if (sidecars_.empty() || !key.starts_with("codex-cli:")) return std::nullopt;
    // Each folder is resolved once per matcher, so sessions that share one do not repeat the file
    // system work. Sidecar folders were resolved when read, hence both sides compare in the same
    // form.
    auto dir = resolvedDirs_.find(cwd);
    if (dir == resolvedDirs_.end()) dir = resolvedDirs_.emplace(cwd, resolved(cwd)).first;
    const MoorptySidecar* chosen = nullptr;
    for (const auto& sidecar : sidecars_) {
        if (sidecar.cwd != dir->second || sidecar.startedAt > start + kStartTolerance) continue;
        // The latest start that is not too late wins: with sidecars from 10:00 and 11:00, a
        // session from 11:30 gets the second. On equal times the one listed first stays.
        if (!chosen || sidecar.startedAt > chosen->startedAt) chosen = &sidecar;
    }
    if (!chosen) return std::nullopt;
    return chosen->pid;
}

void assignSidecarPids(SessionMap& sessions, const std::vector<MoorptySidecar>& sidecars) {
    if (sidecars.empty()) return;
    SidecarMatcher matcher(sidecars);
    for (auto& [key, session] : sessions) {
        // The last activity stands in for the start when the transcript has no first timestamp.
        auto start = session.lastActivity;
        if (session.transcriptSnapshot && session.transcriptSnapshot->firstTimestamp)
            start = *session.transcriptSnapshot->firstTimestamp;
        // Without a match the session keeps the pid it has; a match replaces a different one.
        if (const auto pid = matcher.pidFor(key, session.cwd, start); pid && session.pid != pid)
            session.pid = pid;
    }
}

// Equality covers the keys and the fields compared below. A difference in another field, such as
// cwd, leaves the maps equal, so a field whose change must count has to be added here.
bool dictEqual(const SessionMap& fresh, const SessionMap& published) {
    if (fresh.size() != published.size()) return false;
    // Both are ordered by key: equal key sets pair up entry by entry.
    for (auto a = fresh.begin(), b = published.begin(); a != fresh.end(); ++a, ++b) {
        if (a->first != b->first) return false;
        const auto& x = a->second;
        const auto& y = b->second;
        if (!(x.phase == y.phase) || x.name != y.name || x.lastActivity != y.lastActivity || x.pid != y.pid ||
            x.modelInferring != y.modelInferring || x.transcriptSnapshot != y.transcriptSnapshot)
            return false;
    }
    return true;
}

void reapDeadMoorptySidecars(const fs::path& dir, const AliveProbe& alive) {
    for (const auto& name : sidecarNames(dir)) {
        const auto obj = readOwnJsonObject(dir / name);
        if (!obj) continue;
        const auto pid = sidecarPid(*obj);
        // A file without a usable pid stays, since nothing shows that its process is dead. The
        // command is not checked here, so sidecars of commands other than codex are removed too.
        if (!pid) continue;
        if (alive ? alive(*pid) : processAlive(*pid)) continue;
        removeOwn(dir / name, false);
        // The socket is found by the pid inside the file, not by the file's name: pid 42 gives
        // "moorpty-42.sock".
        removeOwn(dir / ("moorpty-" + std::to_string(*pid) + ".sock"), true);
    }
}

}  // namespace PtyWrapperSidecars

namespace CodexSessionIds {

std::optional<std::string> uuidFromFilename(std::string_view path) {
    const auto slash = path.rfind('/');
    const std::string name =
        utf8::replaceAll(slash == std::string_view::npos ? path : path.substr(slash + 1), ".jsonl", "");
    std::vector<std::string_view> pieces;
    std::string_view rest(name);
    while (!rest.empty()) {
        const auto dash = rest.find('-');
        const auto piece = rest.substr(0, dash);
        // Empty pieces are dropped, so doubled, leading or trailing dashes do not shift the count
        // from the end.
        if (!piece.empty()) pieces.push_back(piece);
        if (dash == std::string_view::npos) break;
        rest.remove_prefix(dash + 1);
    }
    if (pieces.size() < 5) return std::nullopt;
    std::string id;
    // An id has five groups, and the time before it contains dashes too, so the groups are taken
    // from the end. "rollout-2025-01-02T03-04-05-11111111-2222-3333-4444-555555555555" has eleven
    // pieces, and the last five form the id.
    for (auto i = pieces.size() - 5; i < pieces.size(); ++i) {
        if (!id.empty()) id += '-';
        id += pieces[i];
    }
    // Groups of 8, 4, 4, 4 and 12 characters plus four dashes make 36. Only the length is checked,
    // not that the characters are hex digits.
    if (utf8::codePointCount(id) != 36) return std::nullopt;
    return id;
}

// Takes what follows the first colon after any leading ones: "codex-cli:abc" gives "abc" and
// "a:b:c" gives "b:c". A bare "abc", ":abc" and "abc:" all give "abc", and a key of colons alone
// comes back unchanged.
std::string uuid(std::string_view key) {
    const auto first = key.find_first_not_of(':');
    if (first == std::string_view::npos) return std::string(key);
    const auto end = key.find(':', first);
    if (end == std::string_view::npos || end + 1 == key.size())
        return std::string(key.substr(first, end - first));
    return std::string(key.substr(end + 1));
}

}  // namespace CodexSessionIds

}  // namespace kh
