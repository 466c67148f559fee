/*
 * Finds out about running processes from /proc and a ProcessTable: their terminals, host
 * applications, parent sessions and the rollout logs they hold open. buildProcessTree takes a
 * snapshot of parents and command paths, which resolveHostApp climbs, testing each ancestor with
 * hostAppOfCommand. parseParentFromArgv joins the arguments for the pattern in
 * parentSessionFromCommandLine. rolloutHolders splits the open logs by whether an app server or
 * another codex process holds them, then settles the server's logs by matching the result of
 * terminalAgents to each log's metadata.
 */
#include "agents/monitors/process_probes.h"

#include "agents/monitors/codex_rollout_record.h"
#include "base/path_ops.h"
#include "base/tty_name.h"
#include "platform/process_table.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace kh {

namespace {

// Desktop programs that host a terminal session: terminal emulators and editors with a terminal.
constexpr std::array<std::string_view, 30> kHostPrograms = {"gnome-terminal-server",
                                                            "gnome-terminal",
                                                            "kgx",
                                                            "ptyxis",
                                                            "konsole",
                                                            "xterm",
                                                            "uxterm",
                                                            "kitty",
                                                            "alacritty",
                                                            "wezterm-gui",
                                                            "tilix",
                                                            "terminator",
                                                            "xfce4-terminal",
                                                            "mate-terminal",
                                                            "lxterminal",
                                                            "qterminal",
                                                            "foot",
                                                            "urxvt",
                                                            "rxvt",
                                                            "st",
                                                            "terminology",
                                                            "ghostty",
                                                            "code",
                                                            "code-oss",
                                                            "codium",
                                                            "cursor",
                                                            "windsurf",
                                                            "zed",
                                                            "zeditor",
                                                            "emacs"};

// What `ps` prints as a process's terminal, and its full executable path, read from /proc. The
// router has the same reading for one process (routing/process_probe.h); this layer sits below it.
struct ProcFacts {
    std::string tty;  // "?" without a controlling terminal
    std::string exe;  // empty when unreadable (another user's process)
};

std::optional<ProcFacts> procFacts(std::int64_t pid, const std::string& procRoot) {
    if (pid < 1) return std::nullopt;
    const std::string dir = procRoot + "/" + std::to_string(pid);
    std::ifstream in(dir + "/stat");
    if (!in) return std::nullopt;
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name stands in parentheses and may itself hold spaces or ')', so the fields are
    // counted from the last ')'. For "42 (a) b) S 1 42 42 0" the rest is " S 1 42 42 0": state S,
    // parent 1, group 42, session 42, terminal number 0.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(stat.substr(close + 1));
    char state = '?';
    long ppid = 0, pgrp = 0, session = 0;
    unsigned long ttyNr = 0;
    // A zombie (Z) or dead (X) process counts as gone, although its directory can still be read.
    if (!(rest >> state >> ppid >> pgrp >> session >> ttyNr) || state == 'Z' || state == 'X')
        return std::nullopt;
    ProcFacts facts{ttyName(ttyNr), {}};
    // An unreadable link is no failure: the terminal is still reported and exe stays empty.
    if (auto target = readLinkTarget(dir + "/exe"); target && !target->empty()) {
        facts.exe = std::move(*target);
        constexpr std::string_view deleted = " (deleted)";
        // Linux adds this suffix when the executable was removed or replaced while running.
        // Without the cut, "/usr/bin/kitty (deleted)" would not match its entry in kHostPrograms.
        if (facts.exe.ends_with(deleted)) facts.exe.resize(facts.exe.size() - deleted.size());
    }
    return facts;
}

// A path that cannot be resolved is used as it stands, so two such paths still compare equal when
// spelled the same.
std::string resolvedPath(const std::string& path) {
    return resolvedRealPath(path).value_or(path);
}

// Only the last path component counts: "/x/rollout-1.jsonl" passes, "/rollout-x/1.jsonl" does not.
bool isRolloutName(std::string_view path) {
    const auto slash = path.rfind('/');
    const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    return name.starts_with("rollout-") && name.ends_with(".jsonl");
}

}  // namespace

namespace ProcessProbes {

std::optional<std::string> parentSessionFromCommandLine(std::string_view commandLine) {
    // The value may follow "=" or blanks, and \S*? skips the folder and any name prefix within
    // that word. The 36 hex digits or dashes must stand directly before ".jsonl", so a bare id
    // after --resume gives no match. The pattern is static because compiling it is slow.
    static const std::regex pattern(R"(--resume[=\s]+\S*?([0-9a-fA-F-]{36})\.jsonl)");
    std::match_results<std::string_view::const_iterator> match;
    if (!std::regex_search(commandLine.begin(), commandLine.end(), match, pattern)) return std::nullopt;
    return match[1].str();
}

std::optional<std::string> hostAppOfCommand(std::string_view path) {
    if (path.find("/Applications/") != std::string_view::npos) {
        const auto app = path.find(".app");
        // The 4 keeps ".app" itself: "/Applications/Foo.app/Contents/MacOS/Foo" gives
        // "/Applications/Foo.app".
        if (app != std::string_view::npos) return std::string(path.substr(0, app + 4));
    }
    // Only absolute paths go on. buildProcessTree stores a bare process name when the executable
    // is unreadable, and such a name is no proof of the program. The check also ensures that the
    // rfind below finds a slash.
    if (path.empty() || path.front() != '/') return std::nullopt;
    const auto name = path.substr(path.rfind('/') + 1);
    if (std::find(kHostPrograms.begin(), kHostPrograms.end(), name) != kHostPrograms.end())
        return std::string(path);
    return std::nullopt;
}

std::optional<std::string> resolveHostApp(std::int64_t pid, const ProcessTree& tree) {
    if (pid < 2) return std::nullopt;
    std::optional<std::string> candidate;
    std::int64_t current = pid;
    // The limit ends the climb even if the parent map contains a cycle.
    for (int step = 0; step < kMaxAncestry; ++step) {
        const auto up = tree.ppid.find(current);
        if (up == tree.ppid.end()) break;
        const std::int64_t parent = up->second;
        if (const auto comm = tree.comm.find(parent); comm != tree.comm.end()) {
            // Each later find replaces the earlier one, so the outermost wins: for a process under
            // "/usr/bin/code" under "/usr/bin/kitty" the result is kitty. Only ancestors are
            // tested, not pid itself.
            if (auto app = hostAppOfCommand(comm->second)) candidate = std::move(app);
        }
        // The parent was tested before this check, so pid 1 is still looked at; beyond it there is
        // nothing to climb.
        if (parent < 2) break;
        current = parent;
    }
    return candidate;
}

std::string hostAppDisplayName(std::string_view hostApp) {
    const auto slash = hostApp.rfind('/');
    auto name = slash == std::string_view::npos ? hostApp : hostApp.substr(slash + 1);
    // Only the last extension goes, and a dot in first place is part of the name: "Terminal.app"
    // gives "Terminal", ".foo" stays ".foo".
    if (const auto dot = name.rfind('.'); dot != std::string_view::npos && dot > 0)
        name = name.substr(0, dot);
    return std::string(name);
}

std::map<std::int64_t, std::string> terminals(const std::vector<std::int64_t>& pids,
                                              const std::string& procRoot) {
    std::map<std::int64_t, std::string> out;
    for (const auto pid : pids) {
        const auto facts = procFacts(pid, procRoot);
        if (!facts || facts->tty.empty() || facts->tty == "?") continue;
        out[pid] = facts->tty;
    }
    return out;
}

ProcessTree buildProcessTree(ProcessTable& table, const std::string& procRoot) {
    ProcessTree tree;
    for (const auto& info : table.list()) {
        tree.ppid[info.pid] = info.ppid;
        const auto facts = procFacts(info.pid, procRoot);
        // The bare name stands in when the executable is unreadable or the process ended after it
        // was listed, so every listed pid has an entry.
        tree.comm[info.pid] = facts && !facts->exe.empty() ? facts->exe : info.name;
    }
    return tree;
}

std::optional<std::string> parseParentFromArgv(std::int64_t pid, ProcessTable& table) {
    // The range is checked before the cast to int, which would otherwise turn 4294967297 into 1
    // and read another process.
    if (pid < 1 || pid > INT_MAX) return std::nullopt;
    const auto info = table.process(static_cast<int>(pid));
    if (!info || info->argv.empty()) return std::nullopt;
    std::string commandLine;
    // Joining with blanks lets one pattern serve both "--resume" followed by a separate path and
    // "--resume=" with the path attached.
    for (const auto& arg : info->argv) {
        if (!commandLine.empty()) commandLine += ' ';
        commandLine += arg;
    }
    return parentSessionFromCommandLine(commandLine);
}

}  // namespace ProcessProbes

namespace CodexFdProbe {

bool isAppServer(const ProcessInfo& info) {
    // The search starts after the program name in argv[0]. With no arguments the offset is 0,
    // since begin() + 1 would lie past the end.
    return std::find(info.argv.begin() + (info.argv.empty() ? 0 : 1), info.argv.end(), "app-server") !=
           info.argv.end();
}

std::vector<ProcessInfo> terminalAgents(const std::vector<ProcessInfo>& processes) {
    // The pointers refer to elements of the caller's vector, which stays unchanged while the map
    // is in use.
    std::map<int, const ProcessInfo*> byPid;
    for (const auto& p : processes)
        byPid[p.pid] = &p;
    const auto isCodex = [](const ProcessInfo& p) {
        if (p.name.starts_with("codex")) return true;
        if (p.argv.empty()) return false;
        const auto slash = p.argv.front().rfind('/');
        // Compares the first five characters of the program's file name, so "/opt/codex-x" counts.
        // A path ending in '/' leaves an empty name, which compares unequal.
        return p.argv.front().compare(slash == std::string::npos ? 0 : slash + 1, 5, "codex") == 0;
    };
    // Below a codex process run its tools and sandbox helpers, never a TUI.
    const auto underCodex = [&](const ProcessInfo& p) {
        // The climb starts at the parent, so a process does not count as below itself. It ends
        // without a match at pid 1 or at a parent that is not in the list.
        int current = p.ppid;
        for (int step = 0; step < ProcessProbes::kMaxAncestry && current > 1; ++step) {
            const auto it = byPid.find(current);
            if (it == byPid.end()) return false;
            if (isCodex(*it->second)) return true;
            current = it->second->ppid;
        }
        return false;
    };
    std::vector<ProcessInfo> out;
    // The ancestor climb comes last because it costs the most. An app server is also a codex
    // process here, so a codex process it started is left out as well.
    for (const auto& p : processes)
        if (!p.argv.empty() && isCodex(p) && !isAppServer(p) && !underCodex(p)) out.push_back(p);
    return out;
}

// The folder a terminal agent works in: its `-C`/`--cd` folder (relative to its own), else its own.
std::string agentFolder(const ProcessInfo& agent) {
    std::string dir;
    // The last option wins: "-C a --cd=b" gives "b". A "-C" with no argument after it is ignored.
    for (std::size_t i = 1; i < agent.argv.size(); ++i) {
        const std::string& a = agent.argv[i];
        if ((a == "-C" || a == "--cd") && i + 1 < agent.argv.size())
            dir = agent.argv[i + 1];
        else if (a.starts_with("--cd="))
            dir = a.substr(5);
    }
    if (dir.empty()) return agent.cwd;
    // With working directory "/home/u", "-C proj" gives "/home/u/proj". When the working directory
    // is unknown, a relative folder is returned as it is.
    if (dir.front() == '/' || agent.cwd.empty()) return dir;
    return agent.cwd + "/" + dir;
}

bool isTerminalAgentOf(const ProcessInfo& agent, const CodexRolloutMeta& meta) {
    // The id as a whole argument decides at once, whatever the folder and start time.
    if (std::find(agent.argv.begin(), agent.argv.end(), meta.uuid) != agent.argv.end()) return true;
    const std::string folder = agentFolder(agent);
    // An unknown folder on either side must not match, or unrelated agents would keep a session
    // attached.
    if (folder.empty() || meta.cwd.empty() || meta.cwd == "?") return false;
    if (resolvedPath(folder) != resolvedPath(meta.cwd)) return false;
    // When either start time is unknown, the equal folder alone decides.
    if (!meta.startedAt || agent.startTime <= 0) return true;
    const auto started = std::chrono::system_clock::time_point(std::chrono::seconds(agent.startTime));
    // For a session started at 12:00:00, an agent started at 12:02:00 still matches and one at
    // 12:02:01 does not. There is no lower limit, so an agent that has run for days can match a
    // new session.
    return started <= *meta.startedAt + kTerminalStartTolerance;
}

RolloutHolders rolloutHolders(ProcessTable& table) {
    RolloutHolders holders;
    std::set<std::string>& out = holders.attached;
    std::set<std::string> heldByServer;
    const auto processes = table.list();
    for (const auto& info : processes) {
        if (!info.name.starts_with("codex")) continue;
        const bool server = isAppServer(info);
        for (const auto& file : table.openFiles(info.pid)) {
            if (file.path.empty() || file.path.front() != '/' || !isRolloutName(file.path)) continue;
            (server ? heldByServer : out).insert(resolvedPath(file.path));
        }
    }
    // The shared background server keeps the logs of every thread it served open, also after the
    // TUI of a thread has quit: a terminal session held only by the server is attached while a TUI
    // of it runs. The logs of an editor's server have no TUI and stay attached while it holds them.
    std::optional<std::vector<ProcessInfo>> agents;
    for (const auto& path : heldByServer) {
        // A log that a codex process other than a server also holds is already settled.
        if (out.count(path)) continue;
        const auto meta = readCodexRolloutMeta(path);
        // Without metadata the session's kind is unknown, so the log goes into neither set.
        if (!meta) continue;
        if (!meta->sessionKey.starts_with(kCodexCliPrefix)) {
            out.insert(path);
            continue;
        }
        // The agents are worked out at most once, when the first terminal session needs them, from
        // the same process list as the open files.
        if (!agents) agents = terminalAgents(processes);
        if (std::any_of(agents->begin(), agents->end(),
                        [&](const ProcessInfo& agent) { return isTerminalAgentOf(agent, *meta); }))
            out.insert(path);
        else
            holders.ended.insert(path);
    }
    return holders;
}

}  // namespace CodexFdProbe

}  // namespace kh
