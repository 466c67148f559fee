#pragma once
// The daily usage figures of Claude Code and Codex computed from their own history files, kept up
// to date incrementally. Per file it keeps the file's identity (device, inode), the offset just
// after its last complete line and what that file contributed (Claude Code: one small record per
// usage line, as records repeated across files are counted once; Codex: sums per quarter hour and
// model, and the state a log carries from line to line). A refresh reads only the bytes appended
// since; a file that was replaced or shrank is read again from its start; a file that is gone is
// dropped. Only the last days that a report can ask for are kept, so memory follows the recent
// activity, not the size of the history. Not thread-safe: one owner (a worker thread) uses it.
// By job: the scan of the history files in usage_ledger.cpp, the report in usage_ledger_report.cpp,
// the stored state in usage_ledger_state.cpp.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/dir_listing.h"
#include "usage/pricing.h"
#include "usage/usage_day_row.h"
#include "usage/usage_records.h"

namespace kh {

struct UsageLedgerLimits {
    std::size_t maxLineBytes = 64u << 20;  // a longer line is skipped and counted
    int maxDepth = 32;                     // folder levels below a root
};

class UsageLedger {
public:
    struct Roots {
        std::vector<std::filesystem::path> claudeProjects;  // ".../projects" folders
        std::vector<std::filesystem::path> codexSessions;   // ".../sessions" folders
        bool operator==(const Roots&) const = default;
    };
    // Where the agents keep their history: CLAUDE_CONFIG_DIR (comma-separated), else
    // $XDG_CONFIG_HOME/claude and ~/.claude, each with its "projects" folder; CODEX_HOME, else
    // ~/.codex, with its "sessions" folder. Folders that do not exist are left out.
    static Roots rootsFromEnvironment();

    using Limits = UsageLedgerLimits;

    struct RefreshStats {
        std::size_t filesRead = 0;     // files with new bytes, or read again from the start
        std::size_t filesReread = 0;   // of those, replaced, shrunk or rewritten
        std::size_t filesDropped = 0;  // gone since the last refresh
        std::uint64_t bytesRead = 0;
        std::size_t malformedLines = 0;  // not JSON, or a usage record with a field of the wrong type
        std::size_t longLines = 0;
        std::size_t unreadableFiles = 0;
    };

    struct Report {
        std::vector<UsageDayRow> claude;  // ascending by date, as the pinned ccusage reports them
        std::vector<UsageDayRow> codex;   // as the pinned @ccusage/codex reports them
        bool operator==(const Report&) const = default;
    };

    UsageLedger() = default;
    explicit UsageLedger(Limits limits) : limits_(limits) {}

    // Brings the ledger up to date with the files under `roots`, keeping usage from `keepFromMs`
    // (milliseconds since the epoch) on. Asking for earlier usage than is kept reads everything
    // again.
    RefreshStats refresh(const Roots& roots, std::int64_t keepFromMs);

    // Daily rows of the local calendar days (in the IANA time zone `timeZoneId`; UTC when unknown)
    // from `sinceDay` (yyyymmdd) on. Claude Code records are priced from `catalog`, else from the
    // tools' published prices; Codex models the same way.
    Report report(const std::string& timeZoneId, int sinceDay, const PricingCatalog& catalog);

    // Changes since the last call of markSaved (what the state file needs).
    bool hasUnsavedChanges() const { return unsaved_; }
    void markSaved() { unsaved_ = false; }

    nlohmann::json toJson() const;
    // Absent when anything is missing or of another type: the caller starts from nothing.
    static std::optional<UsageLedger> fromJson(const nlohmann::json& value, Limits limits = {});

    std::size_t fileCount() const { return claudeFiles_.size() + codexFiles_.size(); }

    struct ClaudeEntry {
        std::uint64_t key = 0;
        std::int64_t atMs = 0;
        std::uint32_t model = kNoModel;
        std::uint32_t flags = 0;
        std::int64_t input = 0, output = 0, cacheCreation = 0, cacheRead = 0, write5m = 0, write1h = 0;
        double costUSD = 0;
        bool operator==(const ClaudeEntry&) const = default;
    };
    struct CodexSums {
        std::int64_t input = 0, cached = 0, output = 0, reasoning = 0, total = 0;
        bool operator==(const CodexSums&) const = default;
    };
    using CodexKey = std::pair<std::int64_t, std::uint32_t>;  // quarter hour since the epoch, model

    struct TrackedFile {
        std::uint64_t dev = 0, ino = 0, size = 0;
        std::int64_t mtimeNs = 0;
        std::uint64_t offset = 0;     // just after the last complete line
        std::uint64_t checkHash = 0;  // of the bytes just before `offset`
        std::uint32_t checkLength = 0;
        std::optional<std::int64_t> earliestMs;  // earliest "timestamp" of the complete lines
        std::vector<ClaudeEntry> entries;
        CodexCarry carry;
        std::map<CodexKey, CodexSums> codex;
        // The unfinished last line, read for the file as it is now (never part of the state).
        std::optional<std::int64_t> tailEarliestMs;
        std::optional<ClaudeEntry> tailEntry;
        std::optional<std::pair<CodexKey, CodexSums>> tailCodex;
        std::uint64_t version = 0;  // changes whenever what the file contributes changes (not stored)
        bool operator==(const TrackedFile&) const = default;
    };

    static constexpr std::uint32_t kNoModel = 0xffffffffu;
    static constexpr std::uint32_t kHasKey = 1, kFast = 2, kHasCost = 4;
    static constexpr std::int64_t kQuarterHourMs = 900'000;

private:
    // The scan.
    enum class Agent { claude, codex };
    void scanRoot(const std::filesystem::path& root, Agent agent, std::map<std::string, bool>& seen,
                  RefreshStats& stats);
    void updateFile(const std::string& path, Agent agent, const FileStatus& status, RefreshStats& stats);
    std::uint32_t internModel(const std::string& name);
    void prune();
    // The report.
    // The local day (days since 1970-01-01) of a quarter hour, in memoZone_.
    int dayOf(std::int64_t quarterHour);
    // The rows of each agent from `sinceSerial` (days since 1970-01-01) on.
    std::vector<UsageDayRow> claudeRows(const std::string& timeZoneId, int sinceDay, int sinceSerial,
                                        const PricingCatalog& catalog);
    std::vector<UsageDayRow> codexRows(int sinceSerial, const PricingCatalog& catalog);

    Limits limits_;
    std::map<std::string, TrackedFile> claudeFiles_;
    std::map<std::string, TrackedFile> codexFiles_;
    std::vector<std::string> models_;
    std::unordered_map<std::string, std::uint32_t> modelIndex_;
    std::int64_t keepFromMs_ = std::numeric_limits<std::int64_t>::min();
    bool unsaved_ = false;
    std::uint64_t generation_ = 1;

    // Local day per quarter hour, for one time zone.
    static constexpr std::size_t kDenseQuarters = 96 * 400;
    static constexpr int kUnknownDay = std::numeric_limits<int>::min();
    std::string memoZone_;
    std::int64_t memoBase_ = 0;  // the quarter hour of denseMemo_[0]
    std::vector<int> denseMemo_;
    std::unordered_map<std::int64_t, int> dayMemo_;  // outside the dense range
    // The last report and what it was made from.
    struct LastReport {
        std::uint64_t generation = 0;
        std::string zone;
        int sinceDay = 0;
        PricingCatalog catalog;
        Report report;
    };
    std::optional<LastReport> last_;
    struct ClaudeCheckpoint;
    std::shared_ptr<ClaudeCheckpoint> checkpoint_;
    std::uint64_t version_ = 0;          // the last file version given out
    std::uint64_t reportedVersion_ = 0;  // version_ at the last report
};

}  // namespace kh
