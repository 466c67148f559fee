// The usage ledger's incremental scan of the agents' history files: where the agents keep them,
// which files are new, grown, replaced or gone, and what the lines appended since the last refresh
// contribute. The report is made in usage_ledger_report.cpp, the stored state read and written in
// usage_ledger_state.cpp.

#include "usage/usage_ledger.h"

#include <algorithm>
#include <cstdlib>
#include <set>
#include <utility>

#include "base/app_paths.h"
#include "base/file_read.h"
#include "usage/usage_ledger_detail.h"
#include "usage/usage_line_reader.h"

namespace kh {

namespace fs = std::filesystem;
using namespace usage_ledger_detail;

namespace {

std::int64_t nanos(std::chrono::system_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// Hashes the bytes that end just before the offset. The length must not exceed the offset, or the
// subtraction wraps; updateFile keeps to this by capping checkLength. A failed or short read gives
// nothing rather than the hash of fewer bytes.
std::optional<std::uint64_t> hashBefore(int fd, std::uint64_t offset, std::uint32_t length) {
    if (length == 0) return std::uint64_t(0);
    const auto bytes = readAt(fd, offset - length, length);
    if (!bytes || bytes->size() != length) return std::nullopt;
    return usage_records::stableHash(*bytes);
}

std::optional<fs::path> existingFolder(const fs::path& path) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) return path;
    return std::nullopt;
}

}  // namespace

UsageLedger::Roots UsageLedger::rootsFromEnvironment() {
    Roots roots;
    // Drops only repeats spelled the same way; one folder reached by two different paths is caught
    // in refresh by its device and inode.
    auto addClaude = [&](const fs::path& base) {
        if (auto projects = existingFolder(base / "projects"))
            if (std::find(roots.claudeProjects.begin(), roots.claudeProjects.end(), *projects) ==
                roots.claudeProjects.end())
                roots.claudeProjects.push_back(*projects);
    };
    const char* configured = std::getenv("CLAUDE_CONFIG_DIR");
    std::string list = configured ? configured : "";
    bool any = false;
    std::size_t start = 0;
    while (start <= list.size()) {
        // Without a further comma the item runs to the end of the list, and the next start lies
        // past it, ending the loop. For "a, b" the items are "a" (start 0, comma 1) and "b" (start
        // 2, comma 4), then start is 5.
        const std::size_t comma = std::min(list.find(',', start), list.size());
        std::string item = list.substr(start, comma - start);
        // On a blank item the first erase removes everything, as npos is taken as the length; the
        // second then erases from npos + 1, which is 0, on an empty string.
        item.erase(0, item.find_first_not_of(" \t"));
        item.erase(item.find_last_not_of(" \t") + 1);
        if (!item.empty()) {
            // Set before the folder is looked up, so a configured folder that does not exist still
            // keeps the default folders from being used.
            any = true;
            std::error_code ec;
            addClaude(fs::absolute(item, ec));
        }
        start = comma + 1;
    }
    if (!any) {
        const char* xdg = std::getenv("XDG_CONFIG_HOME");
        addClaude((xdg && *xdg ? fs::path(xdg) : AppPaths::home() / ".config") / "claude");
        addClaude(AppPaths::home() / ".claude");
    }
    const char* codexHome = std::getenv("CODEX_HOME");
    std::string home = codexHome ? codexHome : "";
    home.erase(0, home.find_first_not_of(" \t"));
    home.erase(home.find_last_not_of(" \t") + 1);
    std::error_code ec;
    const fs::path codexBase = home.empty() ? AppPaths::home() / ".codex" : fs::absolute(home, ec);
    if (auto sessions = existingFolder(codexBase / "sessions")) roots.codexSessions.push_back(*sessions);
    return roots;
}

// Gives each distinct name a small index that entries store in place of the string. Indexes
// already handed out must stay valid, so names are appended and never reordered; the empty name
// takes no slot.
std::uint32_t UsageLedger::internModel(const std::string& name) {
    if (name.empty()) return kNoModel;
    const auto it = modelIndex_.find(name);
    if (it != modelIndex_.end()) return it->second;
    const auto index = std::uint32_t(models_.size());
    models_.push_back(name);
    modelIndex_.emplace(name, index);
    return index;
}

// Discards usage older than keepFromMs_. File offsets stay as they are, so what is removed here
// comes back only when the file is read again from its start.
void UsageLedger::prune() {
    const std::int64_t keep = keepFromMs_;
    for (auto& [path, f] : claudeFiles_) {
        const auto before = f.entries.size();
        f.entries.erase(std::remove_if(f.entries.begin(), f.entries.end(),
                                       [keep](const ClaudeEntry& e) { return e.atMs < keep; }),
                        f.entries.end());
        if (f.entries.size() != before) {
            f.entries.shrink_to_fit();
            f.version = ++version_;
            unsaved_ = true;
            ++generation_;
        }
    }
    for (auto& [path, f] : codexFiles_)
        for (auto it = f.codex.begin(); it != f.codex.end();) {
            // A quarter hour goes only once its end is not after the limit. With a limit of
            // 1,000,000 ms, quarter 0 (ending at 900,000) goes, while quarter 1 (900,000 to
            // 1,800,000) stays whole, although it begins before the limit.
            if ((it->first.first + 1) * kQuarterHourMs <= keep) {
                it = f.codex.erase(it);
                unsaved_ = true;
                ++generation_;
            } else {
                ++it;
            }
        }
}

UsageLedger::RefreshStats UsageLedger::refresh(const Roots& roots, std::int64_t keepFromMs) {
    RefreshStats stats;
    // The older records were pruned or never stored, and the offsets already lie past them, so
    // forgetting the files is what makes the scan start at byte 0. The first refresh never gets
    // here, as keepFromMs_ starts at the smallest value.
    if (keepFromMs < keepFromMs_) {  // older usage than is kept: everything again
        claudeFiles_.clear();
        codexFiles_.clear();
        ++generation_;
    }
    if (keepFromMs != keepFromMs_) {
        keepFromMs_ = keepFromMs;
        unsaved_ = true;
        prune();
    }
    std::map<std::string, bool> seenClaude, seenCodex;
    std::set<std::pair<std::uint64_t, std::uint64_t>> rootIds;
    auto scan = [&](const std::vector<fs::path>& list, Agent agent, std::map<std::string, bool>& seen) {
        for (const auto& root : list) {
            const DirListing dir = DirListing::open(root.string());
            const auto st = dir.isOpen() ? dir.status() : std::nullopt;
            // A root listed twice under different paths would have its usage counted twice, as
            // files are tracked by path. The set is cleared between the agents, so each agent is
            // checked on its own.
            if (!st || !rootIds.insert({st->device, st->inode}).second) continue;
            scanRoot(root, agent, seen, stats);
        }
    };
    scan(roots.claudeProjects, Agent::claude, seenClaude);
    rootIds.clear();
    scan(roots.codexSessions, Agent::codex, seenCodex);
    // Must run after both scans have filled the seen maps. Files below a folder that could not be
    // opened or listed are unseen too, so they are dropped and read from the start once it is
    // readable again.
    auto dropUnseen = [&](std::map<std::string, TrackedFile>& files,
                          const std::map<std::string, bool>& seen) {
        for (auto it = files.begin(); it != files.end();) {
            if (!seen.count(it->first)) {
                it = files.erase(it);
                ++stats.filesDropped;
                unsaved_ = true;
                ++generation_;
            } else {
                ++it;
            }
        }
    };
    dropUnseen(claudeFiles_, seenClaude);
    dropUnseen(codexFiles_, seenCodex);
    return stats;
}

void UsageLedger::scanRoot(const fs::path& root, Agent agent, std::map<std::string, bool>& seen,
                           RefreshStats& stats) {
    // Entries whose names start with "." are left out (the tools' file patterns skip them), and
    // links are never followed: a link out of the folder is not the agent's history.
    auto walk = [&](auto& self, const DirListing& dir, const std::string& folder, int depth) -> void {
        const auto entries = dir.entries();
        if (!entries) return;
        for (const auto& e : *entries) {
            if (e.name.empty() || e.name[0] == '.') continue;
            FileKind kind = e.kind;
            std::optional<FileStatus> st;
            // The listing gave no type for this entry, so its status is fetched now and reused
            // below for a regular file.
            if (kind == FileKind::unknown) {
                st = dir.statChild(e.name);
                if (!st) continue;
                kind = st->kind;
            }
            if (kind == FileKind::directory) {
                // The root is depth 0, so with the default limit of 32 files are still read 32
                // levels down, and folders below that are not entered.
                if (depth >= limits_.maxDepth) continue;
                const DirListing child = dir.openChild(e.name);
                if (child.isOpen()) self(self, child, folder + "/" + e.name, depth + 1);
                continue;
            }
            // The length test comes first because size() - 6 would wrap for a shorter name.
            if (kind != FileKind::regular || e.name.size() <= 6 ||
                e.name.compare(e.name.size() - 6, 6, ".jsonl") != 0)
                continue;
            if (!st) st = dir.statChild(e.name);
            if (!st || st->kind != FileKind::regular) continue;
            const std::string path = folder + "/" + e.name;
            // Roots nested in one another can reach the same file by the same path; it is handled
            // once per refresh.
            if (seen.count(path)) continue;
            seen[path] = true;
            updateFile(path, agent, *st, stats);
        }
    };
    const DirListing top = DirListing::open(root.string());
    if (top.isOpen()) walk(walk, top, root.string(), 0);
}

void UsageLedger::updateFile(const std::string& path, Agent agent, const FileStatus& status,
                             RefreshStats& stats) {
    auto& files = agent == Agent::claude ? claudeFiles_ : codexFiles_;
    auto found = files.find(path);
    // All four values must match for the file to be skipped unopened; generation_ then stays as it
    // was.
    if (found != files.end() && found->second.dev == status.device && found->second.ino == status.inode &&
        found->second.size == status.size && found->second.mtimeNs == nanos(status.modifiedAt))
        return;  // unchanged
    OpenedFile file = openRegularFile(path, LinkPolicy::refuse);
    if (!file.ok()) {
        // A file that vanished between the listing and the opening is not an error, but what it
        // contributed is still removed.
        if (file.failure != OpenedFile::Failure::missing) ++stats.unreadableFiles;
        if (found != files.end()) {
            files.erase(found);
            unsaved_ = true;
            ++generation_;
        }
        return;
    }
    // From here on the identity comes from the opened file, not from the earlier status, since the
    // path may have been replaced or appended to in between.
    const FileIdentity& id = file.identity;
    TrackedFile& f = found != files.end() ? found->second : files[path];
    // History files only grow: one that shrank, or changed without growing, was rewritten.
    bool fresh = found == files.end() || f.dev != id.dev || f.ino != id.ino || id.size < f.offset ||
                 (id.size == f.size && nanos(id.modifiedAt) != f.mtimeNs);
    // Catches a file that was rewritten in place and is now longer, which size and inode cannot
    // show: the bytes before the offset must still have the stored hash. A failed read counts as a
    // change.
    if (!fresh && f.checkLength > 0) {
        const auto check = hashBefore(file.fd.get(), f.offset, f.checkLength);
        fresh = !check || *check != f.checkHash;
    }
    if (fresh) {
        if (found != files.end()) ++stats.filesReread;
        // Clears the entries, sums and carry together with the offset, so reading from byte 0 does
        // not add to old figures.
        f = TrackedFile{};
        f.dev = id.dev;
        f.ino = id.ino;
    }
    ++stats.filesRead;
    unsaved_ = true;
    ++generation_;

    const std::int64_t keep = keepFromMs_;
    auto takeTimestamp = [](std::optional<std::int64_t>& earliest, const std::optional<std::int64_t>& t) {
        if (t && (!earliest || *t < *earliest)) earliest = t;
    };
    auto entryOf = [this](const ClaudeUsageRecord& r) {
        ClaudeEntry e;
        e.key = r.key;
        e.atMs = r.atMs;
        e.model = internModel(r.model);
        e.flags = (r.hasKey ? kHasKey : 0) | (r.fast ? kFast : 0) | (r.costUSD ? kHasCost : 0);
        e.input = r.inputTokens;
        e.output = r.outputTokens;
        e.cacheCreation = r.cacheCreationTokens;
        e.cacheRead = r.cacheReadTokens;
        e.write5m = r.cacheWrite5mTokens;
        e.write1h = r.cacheWrite1hTokens;
        e.costUSD = r.costUSD.value_or(0);
        return e;
    };
    auto codexOf = [this](const CodexUsageEvent& ev) {
        CodexSums s{ev.inputTokens, ev.cachedInputTokens, ev.outputTokens, ev.reasoningTokens,
                    ev.totalTokens};
        return std::pair{CodexKey{floorDiv(ev.atMs, kQuarterHourMs), internModel(ev.model)}, s};
    };

    const AppendedLines read =
        readAppendedLines(file.fd.get(), f.offset, id.size, limits_.maxLineBytes, [&](std::string_view line) {
            if (agent == Agent::claude) {
                const ClaudeLine l = readClaudeUsageLine(line);
                if (l.kind == UsageLineKind::malformed) ++stats.malformedLines;
                // Taken before the age filter, so the earliest time also covers lines without
                // usage and lines older than what is kept.
                takeTimestamp(f.earliestMs, l.timestampMs);
                if (l.record && l.record->atMs >= keep) f.entries.push_back(entryOf(*l.record));
            } else {
                // The carry goes through the lines in file order, including those too old to be
                // stored, because later lines are read with it.
                const CodexLine l = readCodexUsageLine(line, f.carry);
                if (l.kind == UsageLineKind::malformed) ++stats.malformedLines;
                if (l.event && l.event->atMs >= keep) {
                    const auto [key, sums] = codexOf(*l.event);
                    addSums(f.codex[key], sums);
                }
            }
        });
    stats.bytesRead += read.bytesRead;
    stats.longLines += read.longLines;
    if (!read.ok) {  // a read failed: forget the file, it is read again next time
        ++stats.unreadableFiles;
        // Lines read before the failure are already in the entries or sums while the offset has
        // not moved, so keeping the file would count them twice. The reference f is dangling after
        // this.
        files.erase(path);
        return;
    }
    f.offset = read.endOfLastLine;
    f.checkLength = std::uint32_t(std::min<std::uint64_t>(kCheckBytes, f.offset));
    f.checkHash = hashBefore(file.fd.get(), f.offset, f.checkLength).value_or(0);
    // The earlier unfinished line may have been completed and counted in this read; keeping its
    // tail values would count it again.
    f.tailEarliestMs.reset();
    f.tailEntry.reset();
    f.tailCodex.reset();
    if (read.unfinished) {
        // A last line without its line break counts when it is whole already (the tools read it
        // too); it stays outside the state, so the rest of it is read with the line next time.
        if (agent == Agent::claude) {
            const ClaudeLine l = readClaudeUsageLine(*read.unfinished);
            f.tailEarliestMs = l.timestampMs;
            if (l.record && l.record->atMs >= keep) f.tailEntry = entryOf(*l.record);
        } else {
            // A copy, so that the unfinished line leaves the stored carry as it was after the last
            // complete line.
            CodexCarry carry = f.carry;
            const CodexLine l = readCodexUsageLine(*read.unfinished, carry);
            if (l.event && l.event->atMs >= keep) f.tailCodex = codexOf(*l.event);
        }
    }
    // The full size, not the offset, is stored for the unchanged test. With 1,000 bytes and the
    // last line break ending at 900, the offset is 900; the file is skipped while it stays at
    // 1,000 and read from 900 once it grows.
    f.size = id.size;
    f.mtimeNs = nanos(id.modifiedAt);
    f.version = ++version_;
    // Only a full read gives back spare capacity; after an append it is left for the next lines.
    if (fresh) f.entries.shrink_to_fit();
}

}  // namespace kh
