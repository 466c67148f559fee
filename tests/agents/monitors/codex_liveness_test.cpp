// Liveness facts of Codex sessions: attachment through the resolved transcript path, a pending
// approval, start spans, and the grouping of the result.

#include "agents/monitors/session_liveness.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace kh {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Time = LivenessFacts::Time;

// Splits a hand-made session map into active and inactive lists twice. The first call gets an
// attached transcript and an approval predicate, the second gets neither, so a session that moves
// or vanishes between them owes its place to that fact. Ages count back from one fixed time, which
// keeps the limits exact to the second.
const Time kNow{std::chrono::seconds{1'800'000'000}};

HookSession session(const std::string& id, Time last, SessionPhase phase = SessionPhase::idle()) {
    HookSession s;
    s.id = id;
    s.lastActivity = last;
    s.phase = phase;
    return s;
}

std::vector<std::string> ids(const std::vector<HookSession>& list) {
    std::vector<std::string> out;
    for (const auto& s : list)
        out.push_back(s.id);
    return out;
}

TEST(CodexLiveness, FactsFromTheSessionMap) {
    test::TempDir dir;
    fs::create_directories(dir.path() / "real");
    const auto log = dir.path() / "real" / "rollout-a.jsonl";
    std::ofstream(log) << "\n";
    fs::create_directory_symlink(dir.path() / "real", dir.path() / "link");

    std::map<std::string, HookSession> map;
    map["attached"] = session("attached", kNow - 3h);
    // Goes through the link while the attached set holds the canonical path, so the two match only
    // once the link is resolved.
    map["attached"].transcriptPath = (dir.path() / "link" / "rollout-a.jsonl").string();
    map["noPath"] = session("noPath", kNow - 3h);  // the same facts without a transcript: detached
    map["approval"] = session("approval", kNow - 48h);
    map["shortSpan"] = session("shortSpan", kNow - 2h);
    map["shortSpan"].transcriptSnapshot = TranscriptSnapshot{};
    // Only 20 s between first and last activity: detached and idle, it lands in neither list.
    map["shortSpan"].transcriptSnapshot->firstTimestamp = kNow - 2h - 20s;
    // One second past 24 h (86400 s), so it is dropped instead of listed as inactive.
    map["old"] = session("old", kNow - 86401s);
    map["busy"] = session("busy", kNow - 10min, SessionPhase::processing());

    const std::set<std::string> attached = {fs::canonical(log).string()};
    const auto [active, inactive] = partitionCodexSessions(
        map, attached, [](const HookSession& s) { return s.id == "approval"; }, kNow);
    // Most recent first: 10 min, 3 h, 48 h. The pending approval outweighs the age that drops
    // `old`.
    EXPECT_EQ(ids(active), (std::vector<std::string>{"busy", "attached", "approval"}));
    EXPECT_EQ(ids(inactive), std::vector<std::string>{"noPath"});

    // Without the predicate the 48 h old session drops out, and without attachment `attached`
    // joins `noPath`.
    const auto [active2, inactive2] = partitionCodexSessions(map, {}, {}, kNow);
    EXPECT_EQ(ids(active2), std::vector<std::string>{"busy"});
    EXPECT_EQ(ids(inactive2), (std::vector<std::string>{"attached", "noPath"}));
}

}  // namespace
}  // namespace kh
