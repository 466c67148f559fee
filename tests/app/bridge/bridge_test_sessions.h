#pragma once
// Small builders of agent sessions for the device bridge's tests.

#include "agents/hooks/hook_session.h"
#include "base/clock.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace kh::test {

inline const WallTime kT0{std::chrono::seconds{1'750'000'000}};

// A session named after its id, last active `secondsAgo` before kT0.
inline HookSession session(const std::string& id, SessionPhase phase = SessionPhase::processing(),
                           int secondsAgo = 0, std::optional<std::int64_t> pid = std::nullopt) {
    HookSession s;
    s.id = id;
    s.cwd = "/work/" + id;
    s.name = id;
    s.phase = std::move(phase);
    s.lastActivity = kT0 - std::chrono::seconds(secondsAgo);
    s.pid = pid;
    return s;
}

inline std::vector<std::string> ids(const std::vector<HookSession>& list) {
    std::vector<std::string> out;
    for (const auto& s : list)
        out.push_back(s.id);
    return out;
}

// Sessions "<prefix>0".."<prefix>n-1", each one second older than the one before.
inline std::vector<HookSession> numbered(const std::string& prefix, int n, int firstSecondsAgo = 0,
                                         SessionPhase phase = SessionPhase::processing()) {
    std::vector<HookSession> out;
    for (int i = 0; i < n; ++i)
        out.push_back(session(prefix + std::to_string(i), phase, firstSecondsAgo + i));
    return out;
}

}  // namespace kh::test
