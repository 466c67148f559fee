#pragma once
// The PTY wrapper's sidecar files ("moorpty-<pid>.json" in the socket folder): which wrapped
// Codex process runs in which folder since when. Codex command-line sessions take the process id
// of the matching wrapper so the router can write into it; the leftovers of exited wrappers are
// removed. Also the session-id helpers the Codex scan uses and its change detection.
//
// The folder is shared with other users (/tmp), so only regular files owned by this user are
// read or removed; a link planted under a sidecar's name is ignored.

#include "agents/hooks/hook_session.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kh {

struct MoorptySidecar {
    std::int64_t pid = 0;
    std::string cwd;  // symbolic links resolved
    std::chrono::system_clock::time_point startedAt{};
    bool operator==(const MoorptySidecar&) const = default;
};

namespace PtyWrapperSidecars {

using SessionMap = std::map<std::string, HookSession>;
// Whether a process exists (signal 0). Pids below 1 never count as alive.
using AliveProbe = std::function<bool(std::int64_t pid)>;

inline constexpr std::chrono::seconds kStartTolerance{120};

bool processAlive(std::int64_t pid);
// The sidecars of live wrapped `codex` processes, in listing order.
std::vector<MoorptySidecar> readCodexSidecars(const std::filesystem::path& dir, const AliveProbe& alive = {});
// Gives every "codex-cli:" session the pid of the latest wrapper started in its folder no later
// than 120 s after the session began.
void assignSidecarPids(SessionMap& sessions, const std::vector<MoorptySidecar>& sidecars);

// The choice assignSidecarPids makes for one session, resolving each session folder only once
// however many sessions share it. Keeps a reference to `sidecars`.
class SidecarMatcher {
public:
    explicit SidecarMatcher(const std::vector<MoorptySidecar>& sidecars) : sidecars_(sidecars) {}
    // The pid for the session under `key` working in `cwd` since `start`; none when the key is
    // no command-line session's or no wrapper matches.
    std::optional<std::int64_t> pidFor(std::string_view key, const std::string& cwd,
                                       std::chrono::system_clock::time_point start);

private:
    const std::vector<MoorptySidecar>& sidecars_;
    std::map<std::string, std::string, std::less<>> resolvedDirs_;
};
// True when `published` needs no replacement by `fresh` (phase, name, last activity, pid,
// inference flag and transcript snapshot compared).
bool dictEqual(const SessionMap& fresh, const SessionMap& published);
// Deletes the sidecar and socket of every wrapped process that has exited.
void reapDeadMoorptySidecars(const std::filesystem::path& dir, const AliveProbe& alive = {});

}  // namespace PtyWrapperSidecars

namespace CodexSessionIds {

// The 36-character session id at the end of a rollout log's file name, or none.
std::optional<std::string> uuidFromFilename(std::string_view path);
// The session id in a session key ("codex-cli:<id>" gives <id>; a key without ":" is itself).
std::string uuid(std::string_view key);

}  // namespace CodexSessionIds

}  // namespace kh
