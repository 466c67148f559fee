#pragma once
// What the Codex session monitor takes from a rollout log: the session's identity from the first
// line (`CodexRolloutMeta`) and its live state recomputed from the retained tail lines
// (`CodexTailInfo`). Agent files are outside input: a line that is not one JSON object, holds
// invalid UTF-8 or gives a known key a value of the wrong type is skipped (counted, and logged by
// `CodexRolloutReader` once per new occurrence); parsing never stops early.

#include "agents/hooks/hook_session.h"
#include "agents/monitors/codex_jsonl_tail_reader.h"
#include "agents/monitors/codex_rate_limits.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace kh {

// Session key prefixes by front end.
inline constexpr std::string_view kCodexCliPrefix = "codex-cli:";
inline constexpr std::string_view kCodexDesktopPrefix = "codex-desktop:";
inline constexpr std::string_view kCodexVSCodePrefix = "codex-vscode:";

struct CodexRolloutMeta {
    using Time = std::chrono::system_clock::time_point;
    std::string sessionKey;  // prefix + uuid
    std::string uuid;
    bool isDesktop = false;
    // Written by a `codex exec` run, which holds its log open until it ends.
    bool isExec = false;
    std::string cwd = "?";
    std::optional<std::string> cliVersion;
    std::optional<std::string> gitBranch;
    std::optional<Time> startedAt;
    bool operator==(const CodexRolloutMeta&) const = default;
};

struct CodexTailInfo {
    using Time = std::chrono::system_clock::time_point;
    SessionPhase phase = SessionPhase::processing();
    bool modelInferring = false;
    std::optional<std::string> model;
    std::optional<std::int64_t> contextTokens;
    std::optional<std::int64_t> contextWindow;
    std::optional<CodexRateLimits> rateLimits;
    std::optional<Time> lastTimestamp;
    std::optional<std::string> lastTool;
    int turnCountInWindow = 0;
    std::optional<std::int64_t> totalInput;  // less the cached input
    std::optional<std::int64_t> totalCachedInput;
    std::optional<std::int64_t> totalOutput;
    // A record of the retained lines moved the session (a turn, a message, a tool call, a
    // compaction). False for a thread that was opened and never used: its log holds the
    // "session_meta" line (perhaps a "turn_context") and nothing else.
    bool used = false;
};

// Lines of a tail that were passed over, and why the first one was.
struct CodexTailParseStats {
    std::size_t lines = 0;
    std::size_t skipped = 0;
    std::string firstSkipReason;  // e.g. "invalid UTF-8", "not a JSON object", "wrong type of \"type\""
};

// Strict ISO 8601 date-time: "2025-06-01T10:15:30Z", "2025-06-01T10:15:30.123+02:00". A "T" and
// a time zone ("Z" or an offset with a colon) are required.
std::optional<std::chrono::system_clock::time_point> parseCodexTimestamp(std::string_view text);

// Bytes read for the first line.
inline constexpr std::size_t kCodexMetaReadLimit = 524'288;

// Identity from the first line, which must be a "session_meta" record within the first 512 KiB.
// `fileName` supplies the id when the payload names none (the rollout file name ends in the UUID).
std::optional<CodexRolloutMeta> parseCodexRolloutMeta(std::string_view firstLine, std::string_view fileName);
// Reads the first line of the file at `path` and parses it; absent when unreadable.
std::optional<CodexRolloutMeta> readCodexRolloutMeta(const std::string& path);

// Applies the lines of `tail` (split at line feeds, oldest first) to a fresh CodexTailInfo.
// `now` stands for the time of records without a readable timestamp.
CodexTailInfo parseCodexTail(std::string_view tail, std::chrono::system_clock::time_point now,
                             CodexTailParseStats* stats = nullptr);

// The monitor's reading side: the tail reader and the cache of identities, per rollout path as the
// scan enumerated it. Not thread-safe; the monitor's scan calls it.
class CodexRolloutReader {
public:
    explicit CodexRolloutReader(std::int64_t maxTailBytes = CodexJSONLTailReader::kDefaultMaxTailBytes);

    // Cached identity; only successful reads are cached, and a cached one is never re-read while
    // its path is kept by `retain`.
    std::optional<CodexRolloutMeta> rolloutMeta(const std::string& path);
    // The state from the path's retained tail; the initial CodexTailInfo when nothing is readable.
    CodexTailInfo parseTail(const std::string& path, std::chrono::system_clock::time_point now);
    // Keeps identities, tail cursors and log state only for `paths`.
    void retain(const std::set<std::string>& paths);

    CodexJSONLTailReader& tailReader() { return tailReader_; }
    std::size_t metaCacheSize() const { return metaCache_.size(); }

private:
    CodexJSONLTailReader tailReader_;
    std::map<std::string, CodexRolloutMeta> metaCache_;
    std::map<std::string, std::size_t> loggedSkips_;  // skipped-line count last seen per path
};

}  // namespace kh
