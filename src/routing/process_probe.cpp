/*
 * Decides whether a pid still belongs to a living process and whether that process looks like a
 * coding agent. probeProcess reads the entry under procRoot and fills a snapshot. Its result
 * starts as failed, so each early return that sets no state reports a failed probe.
 * looksLikeAgentProgram then judges the snapshot's comm by text alone, without touching the file
 * system.
 */
#include "routing/process_probe.h"

#include "base/atomic_file.h"
#include "base/path_ops.h"
#include "base/tty_name.h"

#include <cctype>
#include <cerrno>
#include <sstream>

namespace kh {

namespace {

std::string trimmed(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(first, last - first + 1));
}

// A small file of /proc: its size reads as 0 there, so only the bound limits the read.
std::optional<std::string> readSmallFile(const std::string& path) {
    return readWholeFile(path, 64 * 1024);
}

// Needs at least two digit groups joined by single dots: "2.1.30" gives three groups and passes,
// while "20", "1..2" and "1.2." fail.
bool isVersionNumber(std::string_view name) {
    // ^\d+(\.\d+)+$
    std::size_t groups = 0, i = 0;
    while (i < name.size()) {
        const std::size_t start = i;
        while (i < name.size() && std::isdigit(static_cast<unsigned char>(name[i])))
            ++i;
        if (i == start) return false;
        ++groups;
        if (i == name.size()) break;
        if (name[i] != '.') return false;
        ++i;
        if (i == name.size()) return false;
    }
    return groups >= 2;
}

}  // namespace

ProbeResult probeProcess(std::int64_t pid, const std::string& procRoot) {
    ProbeResult result;
    if (pid < 1) {
        result.state = ProbeResult::State::gone;
        return result;
    }
    const std::string dir = procRoot + "/" + std::to_string(pid);
    if (const PathInfo info = pathInfo(dir, /*followLink=*/true); info.type == PathInfo::Type::missing) {
        result.state = info.errorNumber == ENOENT ? ProbeResult::State::gone : ProbeResult::State::failed;
        return result;
    }
    const auto stat = readSmallFile(dir + "/stat");
    if (!stat) return result;
    // The program name stands in parentheses and may itself hold spaces or ")", so the fields are
    // read after the last one. In "12 (a) b) S 1" the state is S.
    const auto close = stat->rfind(')');
    if (close == std::string::npos) return result;
    std::istringstream rest(stat->substr(close + 1));
    char state = '?';
    long ppid = 0, pgrp = 0, session = 0;
    unsigned long ttyNr = 0;
    if (!(rest >> state >> ppid >> pgrp >> session >> ttyNr)) return result;
    if (state == 'Z' || state == 'X') {
        result.state = ProbeResult::State::gone;
        return result;
    }
    result.snapshot.pid = pid;
    result.snapshot.tty = ttyName(ttyNr);
    if (std::optional<std::string> target = readLinkTarget(dir + "/exe"); target && !target->empty()) {
        std::string exe = std::move(*target);
        const std::string deleted = " (deleted)";
        // Linux adds this suffix once the running binary has been unlinked, as an update does.
        // Left in place, "node (deleted)" would miss the exact name match in
        // looksLikeAgentProgram.
        if (exe.size() > deleted.size() &&
            exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0)
            exe.resize(exe.size() - deleted.size());
        result.snapshot.comm = exe;
    } else {
        // The kernel's short name ends in a line feed, hence the trimming, and has no folder part,
        // so only the file name rules can match it.
        const auto comm = readSmallFile(dir + "/comm");
        if (!comm) return result;
        result.snapshot.comm = trimmed(*comm);
    }
    result.state = ProbeResult::State::found;
    return result;
}

bool looksLikeAgentProgram(std::string_view comm) {
    const auto slash = comm.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? comm : comm.substr(slash + 1);
    if (name.rfind("claude", 0) == 0 || name.rfind("codex", 0) == 0) return true;
    if (name == "node" || name == "bun") return true;
    if (isVersionNumber(name)) return true;
    return comm.find("/claude/") != std::string_view::npos || comm.find("/codex/") != std::string_view::npos;
}

}  // namespace kh
