#pragma once
// Runs the usage report helper once per coding agent (Claude Code and Codex) and merges both
// daily JSON reports into one LocalAIUsageSnapshot. Keeps no state: every fetch runs the tool.

#include "usage/local_ai_usage_snapshot.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kh {

struct ProcessResult;

struct LocalAIUsageError {
    enum class Kind { helperFailed, helperMissing, helperTimedOut, invalidOutput };
    Kind kind = Kind::invalidOutput;
    std::string detail;  // helperFailed only

    bool operator==(const LocalAIUsageError&) const = default;
    // The user-facing, translated message.
    std::string message() const;
};

struct LocalAIUsageFetch {
    std::optional<LocalAIUsageSnapshot> snapshot;
    std::optional<LocalAIUsageError> error;  // set exactly when snapshot is absent
};

class LocalAIUsageService {
public:
    using Time = std::chrono::system_clock::time_point;
    static constexpr std::chrono::milliseconds kRunTimeout{30'000};

    // `helperPath` empty: the helper installed with the application (see defaultHelperPath).
    // `runTimeout` is the per-run limit; only tests make it shorter.
    explicit LocalAIUsageService(std::string helperPath = {},
                                 std::chrono::milliseconds runTimeout = kRunTimeout);

    // The helper next to the installed program (../share/kestreliahost/ccusage/ccusage), else the
    // one scripts/setup installs in the source tree (tools/ccusage/ccusage).
    static std::string defaultHelperPath();

    // History of today and the `days` − 1 days before it; capturedAt = now.
    QCoro::Task<LocalAIUsageFetch> fetch(int days, Time now) const;

    // Start date written yyyyMMdd in the local time zone: now plus 1 − max(days, 1) days.
    static std::string sinceDate(int days, Time now);
    static std::string localTimeZoneId();
    static std::vector<std::string> claudeArguments(const std::string& timeZone, const std::string& since);
    static std::vector<std::string> codexArguments(const std::string& timeZone, const std::string& since);

    // Failure of one finished run, or nothing when its standard output is the report.
    static std::optional<LocalAIUsageError> runFailure(const ProcessResult& result);
    // Merges (agent id, report bytes) pairs, in order; any unreadable report fails the whole.
    static LocalAIUsageFetch parse(const std::vector<std::pair<std::string, std::string>>& sources,
                                   Time capturedAt);

private:
    std::string helperPath_;
    std::chrono::milliseconds runTimeout_;
};

}  // namespace kh
