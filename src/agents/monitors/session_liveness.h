#pragma once
// Which agent sessions are live and in which order they are shown; shared by the Claude Code
// hook store and the Codex monitor.

#include "agents/hooks/hook_session.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace kh {

enum class SessionTier { working = 1, attached = 2, detached = 3 };
// For tests: the tier a raw value names.
std::optional<SessionTier> sessionTierFromRaw(int raw);

struct LivenessFacts {
    using Time = std::chrono::system_clock::time_point;

    static constexpr std::chrono::seconds kWorkingWindow{1800};
    static constexpr std::chrono::seconds kDropAge{86400};
    static constexpr std::chrono::seconds kMinActiveSpan{30};

    Time lastActivity{};
    std::optional<Time> startedAt;
    int phasePriority = 3;
    bool attached = false;
    bool approvalPending = false;
    // The session's agent is known to have quit (its TUI ended while a server kept the log open):
    // never active again, shown among the inactive ones until the drop age.
    bool agentEnded = false;

    // Rank of a phase for ordering; lower comes first.
    static int priority(const SessionPhase& phase);
    // The tier at `now`, or none when the session is dropped.
    std::optional<SessionTier> tier(Time now) const;
};

namespace SessionGrouping {

inline constexpr std::size_t kInactiveCap = 50;

template <typename Item>
struct GroupingItem {
    Item item;
    LivenessFacts facts;
    SessionTier tier;
};

// Active: working and attached items by priority, then latest activity first (not capped).
// Inactive: detached items, latest activity first, at most `inactiveCap`. Stable on equal keys.
template <typename Item>
std::pair<std::vector<Item>, std::vector<Item>> group(std::vector<GroupingItem<Item>> items,
                                                      std::size_t inactiveCap = kInactiveCap) {
    std::vector<GroupingItem<Item>> active;
    std::vector<GroupingItem<Item>> inactive;
    for (auto& it : items)
        (it.tier == SessionTier::detached ? inactive : active).push_back(std::move(it));
    std::stable_sort(active.begin(), active.end(), [](const auto& a, const auto& b) {
        if (a.facts.phasePriority != b.facts.phasePriority)
            return a.facts.phasePriority < b.facts.phasePriority;
        return a.facts.lastActivity > b.facts.lastActivity;
    });
    std::stable_sort(inactive.begin(), inactive.end(), [](const auto& a, const auto& b) {
        return a.facts.lastActivity > b.facts.lastActivity;
    });
    if (inactive.size() > inactiveCap) inactive.resize(inactiveCap);
    std::pair<std::vector<Item>, std::vector<Item>> out;
    for (auto& it : active)
        out.first.push_back(std::move(it.item));
    for (auto& it : inactive)
        out.second.push_back(std::move(it.item));
    return out;
}

}  // namespace SessionGrouping

// The facts of Codex sessions and their grouping: a session is attached when its transcript
// path, links resolved, is one of the logs a `codex` process holds open, and its approval is
// pending when `approvalPending` says so. `now` is taken once for the whole call.
// A session whose log is in `endedPaths` has no agent any more (LivenessFacts::agentEnded).
std::pair<std::vector<HookSession>, std::vector<HookSession>> partitionCodexSessions(
    const std::map<std::string, HookSession>& sessions, const std::set<std::string>& attachedPaths,
    const std::function<bool(const HookSession&)>& approvalPending, LivenessFacts::Time now,
    const std::set<std::string>& endedPaths = {});

}  // namespace kh
