#pragma once
// One reading of Claude Code's status-line report (quota windows, context, tokens, cost) and the
// capture folder the status-line wrapper saves those reports into, one file per session.

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kh {

struct ClaudeUsageStats {
    using Time = std::chrono::system_clock::time_point;

    double sessionUsedPercent = 0;
    std::optional<Time> sessionResetsAt;
    double weekUsedPercent = 0;
    std::optional<Time> weekResetsAt;
    std::optional<Time> lastUpdated;
    double contextUsedPercent = 0;
    double contextRemainingPercent = 0;
    std::int64_t inputTokens = 0;
    std::int64_t outputTokens = 0;
    double totalCostUSD = 0;
    std::int64_t linesAdded = 0;
    std::int64_t linesRemoved = 0;
    std::optional<Time> costUpdatedAt;

    bool operator==(const ClaudeUsageStats&) const = default;
};

// Stored form: the field names as keys, dates as seconds since 2001-01-01 UTC, absent dates left
// out. Reading needs every non-optional key; unknown keys are ignored.
nlohmann::json toJson(const ClaudeUsageStats& stats);
std::optional<ClaudeUsageStats> claudeUsageStatsFromJson(const nlohmann::json& value);

namespace status_line_capture {

inline constexpr std::chrono::seconds kMaxAge{604'800};    // captures older than this are deleted
inline constexpr std::size_t kMaxCaptureBytes = 1u << 20;  // a larger capture counts as unreadable

// ~/.claude/.kestreliahost/statusline
std::filesystem::path defaultFolder();

// The reading of one report; none when it is not a JSON object with an object "rate_limits".
std::optional<ClaudeUsageStats> parseReport(std::string_view bytes);
std::optional<ClaudeUsageStats> parseFile(const std::filesystem::path& file);

// The newest parsable "*.json" capture of `folder`, dated with its modification time; deletes
// every entry last modified before now minus seven days. Blocking: call it off the main thread.
std::optional<ClaudeUsageStats> readLatest(const std::filesystem::path& folder,
                                           std::chrono::system_clock::time_point now);

// The context percentage of one report, cut to a whole number; none without "context_window" /
// "used_percentage" as a number in the 64-bit range.
std::optional<std::int64_t> contextPercent(std::string_view bytes);

// As modificationTime, and none unless the path is a plain file (a FIFO would block its reader).
std::optional<std::chrono::system_clock::time_point> plainFileModificationTime(
    const std::filesystem::path& path);

}  // namespace status_line_capture
}  // namespace kh
