#pragma once
// What the agents' own files do not say about their processes: the terminal, the desktop
// application hosting the process (a terminal or an editor), the session a background agent was
// resumed from, and which rollout logs running `codex` processes hold open.
//
// The probes read /proc through the process table. Every probe is stateless, blocking and may run
// on any thread (never the main thread: they read every process).

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kh {

class ProcessTable;

// Parent and command path (the executable's full path when readable) of every listed process.
struct ProcessTree {
    std::map<std::int64_t, std::int64_t> ppid;
    std::map<std::int64_t, std::string> comm;
};

namespace ProcessProbes {

inline constexpr int kMaxAncestry = 64;

// The session id of the transcript named after "--resume" on a command line, or none.
std::optional<std::string> parentSessionFromCommandLine(std::string_view commandLine);

// The application a command path belongs to: an application bundle (the path up to its first
// ".app" when it lies below an "/Applications/" folder), or a known terminal or editor program
// (the executable path itself). None for anything else.
std::optional<std::string> hostAppOfCommand(std::string_view commandPath);
// The outermost ancestor of `pid` (at most 64 steps up) that is an application. None below pid 2.
std::optional<std::string> resolveHostApp(std::int64_t pid, const ProcessTree& tree);
// The short name shown for a host application: its file name without an extension ("Terminal"
// for ".../Terminal.app", "kitty" for "/usr/bin/kitty").
std::string hostAppDisplayName(std::string_view hostApp);

// Live probes over /proc.
// Terminal names ("pts/3") of the processes that have one; processes without one, or gone, are left out.
std::map<std::int64_t, std::string> terminals(const std::vector<std::int64_t>& pids,
                                              const std::string& procRoot = "/proc");
ProcessTree buildProcessTree(ProcessTable& table, const std::string& procRoot = "/proc");
std::optional<std::string> parseParentFromArgv(std::int64_t pid, ProcessTable& table);

}  // namespace ProcessProbes

struct CodexRolloutMeta;
struct ProcessInfo;

namespace CodexFdProbe {

// How much later than its session's start a TUI may have started and still be its terminal.
inline constexpr std::chrono::seconds kTerminalStartTolerance{120};

// Which rollout logs ("rollout-*.jsonl", symbolic links resolved) running codex processes hold,
// read from /proc: the open files of processes whose command name begins with "codex". A process
// that ends while it is read is simply left out. `attached`: the logs held by a codex process; a
// terminal session's log that only a background app server (`codex app-server`) holds counts only
// while a TUI of the session runs (isTerminalAgentOf), for the server keeps the logs open after
// their TUI has quit. `ended`: those terminal sessions' logs that only an app server holds while
// no TUI of theirs runs (their agent has quit).
struct RolloutHolders {
    std::set<std::string> attached;
    std::set<std::string> ended;
};
RolloutHolders rolloutHolders(ProcessTable& table);

// `codex app-server` (its arguments name the subcommand).
bool isAppServer(const ProcessInfo& info);
// The terminal agents among `processes`: processes named "codex…" that are neither an app server
// nor run below another codex process (its tools and sandbox helpers).
std::vector<ProcessInfo> terminalAgents(const std::vector<ProcessInfo>& processes);
// Whether the terminal agent `agent` may be the TUI of the session of `meta`: it names the
// session on its command line (`codex resume <id>`), or it runs in the session's folder and
// started before the session (within kTerminalStartTolerance). Its folder is the one its
// `-C`/`--cd` option names, else its working directory.
bool isTerminalAgentOf(const ProcessInfo& agent, const CodexRolloutMeta& meta);

}  // namespace CodexFdProbe

}  // namespace kh
