#pragma once
// What the injector needs to know about an agent's process before writing into its terminal:
// whether it still exists, its terminal and its program. Read from /proc.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kh {

struct ProcessSnapshot {
    std::int64_t pid = 0;
    std::string tty;   // without a leading "/dev/"; "?" when the process has no terminal
    std::string comm;  // the program's path (the executable), or its short name when unreadable
    bool operator==(const ProcessSnapshot&) const = default;
};

struct ProbeResult {
    enum class State { found, gone, failed };
    State state = State::failed;
    ProcessSnapshot snapshot;  // valid when found
};

// Probes `pid` under `procRoot` (the real /proc unless a test points elsewhere). A missing or
// zombie process is gone; an unreadable entry of a live process is a failed probe.
ProbeResult probeProcess(std::int64_t pid, const std::string& procRoot = "/proc");

// The program looks like a coding agent: its file name begins with "claude" or "codex", is
// exactly "node" or "bun", or is a dotted version number; or its path has a "/claude/" or
// "/codex/" folder.
bool looksLikeAgentProgram(std::string_view comm);

}  // namespace kh
