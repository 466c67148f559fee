/*
 * Turns Codex rollout log text into two records: the identity of a session from its first line and
 * its live state from the last lines. The state is a fold: parseCodexTail starts from a fresh
 * CodexTailInfo and lets each line overwrite what it knows, so the order of lines decides the
 * result and the latest record wins. Usage reports and tool calls go through their own helpers,
 * while simpler records only set the phase. CodexRolloutReader adds what must last between scans,
 * namely cached identities, tail positions and the skip count last seen per path.
 */
#include "agents/monitors/codex_rollout_record.h"

#include "agents/monitors/codex_approval_input.h"
#include "agents/monitors/codex_simdjson.h"
#include "agents/monitors/pty_wrapper_sidecars.h"
#include "base/debug_log.h"
#include "base/fd_io.h"
#include "base/file_read.h"
#include "base/ids_time.h"
#include "base/text_utf8.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <vector>

namespace kh {
namespace {

using Time = std::chrono::system_clock::time_point;
namespace sj = codex_simdjson;
// Nine billion seconds are 9.0e18 nanoseconds, below the signed 64-bit limit of about 9.22e18. The
// gap leaves room for the fraction of a second that is added after the range check.
constexpr std::chrono::seconds kClockRange{9'000'000'000};

// Reads exactly `count` decimal digits and leaves `pos` behind them. After a failure `pos` and
// `out` hold a partial result, so the caller must give up rather than try another reading.
bool digits(std::string_view s, std::size_t& pos, int count, int& out) {
    out = 0;
    for (int i = 0; i < count; ++i, ++pos) {
        if (pos >= s.size() || s[pos] < '0' || s[pos] > '9') return false;
        out = out * 10 + (s[pos] - '0');
    }
    return true;
}

bool expect(std::string_view s, std::size_t& pos, char c) {
    if (pos >= s.size() || s[pos] != c) return false;
    ++pos;
    return true;
}

// The session id at the end of a rollout file name: every ".jsonl" removed, the last five
// dash-separated pieces joined, exactly 36 characters.
std::string lowerAscii(std::string s) {
    // The cast matters: std::tolower is undefined for negative values, which a plain char holding
    // a non-ASCII byte can have.
    for (auto& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Record kinds and payload kinds that change the state.
void applyPhase(CodexTailInfo& info, SessionPhase phase, bool inferring) {
    info.phase = std::move(phase);
    info.modelInferring = inferring;
    info.used = true;
}

// Merges a token report into `info`. Most figures replace the older ones only when the report has
// them, but the cached and output totals are assigned even when absent, so a later report without
// them clears them.
void applyUsageReport(CodexTailInfo& info, sj::Object payload, Time recordTime) {
    if (auto infoObj = sj::object(payload, "info")) {
        if (auto window = sj::exactInt(*infoObj, "model_context_window")) info.contextWindow = *window;
        if (auto last = sj::object(*infoObj, "last_token_usage")) {
            const std::int64_t c = std::max(sj::integer(*last, "input_tokens").value_or(0),
                                            sj::integer(*last, "total_tokens").value_or(0));
            // A report of zero or negative tokens keeps the last usable context size.
            if (c >= 1) info.contextTokens = c;
        }
        if (auto total = sj::object(*infoObj, "total_token_usage")) {
            const auto input = sj::integer(*total, "input_tokens");
            auto cached = sj::integer(*total, "cached_input_tokens");
            if (!cached) cached = sj::integer(*total, "cache_read_input_tokens");
            if (input) {
                // Clamped: the figures are outside input and may overflow.
                std::int64_t diff = 0;
                // Input 1200 with 1000 cached gives 200, and 1000 with 1200 cached gives -200,
                // which is raised to 0 below. An overflow with positive input needs a hugely
                // negative cached figure and becomes the maximum; other overflows become 0.
                if (__builtin_sub_overflow(*input, cached.value_or(0), &diff))
                    diff = *input > 0 ? std::numeric_limits<std::int64_t>::max() : 0;
                info.totalInput = std::max<std::int64_t>(diff, 0);
            }
            info.totalCachedInput = cached;
            info.totalOutput = sj::integer(*total, "output_tokens");
        }
        // Only fills a gap: a model already taken from an earlier line of the tail is kept, while
        // a later "turn_context" still replaces it.
        if (!info.model) {
            if (auto m = sj::str(*infoObj, "model"))
                info.model = std::string(*m);
            else if (auto mn = sj::str(*infoObj, "model_name"))
                info.model = std::string(*mn);
        }
    }
    // The limits sit beside "info" in the payload, not inside it, so a report without token
    // figures can still update them.
    if (auto limits = sj::element(payload, "rate_limits"); limits && limits->is_object()) {
        info.rateLimits = parseCodexRateLimits(sj::toJson(*limits), recordTime);
    }
}

// Chooses the phase from the call itself: a question to the user waits for input, a call needing
// escalated approval waits for approval, and others count as processing. A waiting phase lasts
// until a later line, such as the output of the call, sets another.
void applyToolCall(CodexTailInfo& info, sj::Object payload, Time recordTime) {
    const auto name = sj::str(payload, "name");
    info.lastTool = name ? std::string(*name) : std::string("?");
    info.modelInferring = false;
    info.used = true;
    if (name && *name == "request_user_input") {
        info.phase = SessionPhase::waitingForInput();
        return;
    }
    // Only the members the approval reading uses are carried over.
    nlohmann::json call = nlohmann::json::object();
    for (const char* key : {"name", "call_id", "id", "arguments"})
        if (auto v = sj::element(payload, key)) call[key] = sj::toJson(*v);
    if (codexRequiresEscalatedApproval(call))
        info.phase = SessionPhase::waitingForApproval(codexApprovalContext(call, recordTime));
    else
        info.phase = SessionPhase::processing();
}

void note(CodexTailParseStats* stats, const char* reason) {
    if (!stats) return;
    // The count is tested before it grows, so the reason is stored for the first skipped line
    // alone.
    if (stats->skipped++ == 0) stats->firstSkipReason = reason;
}

const char* parseErrorReason(simdjson::error_code error) {
    switch (error) {
        case simdjson::UTF8_ERROR:
            return "invalid UTF-8";
        case simdjson::DEPTH_ERROR:
            return "nested too deeply";
        case simdjson::CAPACITY:
            return "too large";
        default:
            return "not valid JSON";
    }
}

}  // namespace

// Walks the text once with a shared position; the short-circuit chain stops at the first mismatch.
// Whatever follows the time zone makes the whole text invalid.
std::optional<Time> parseCodexTimestamp(std::string_view s) {
    using namespace std::chrono;
    std::size_t pos = 0;
    int y, mo, d, h, mi, sec;
    if (!digits(s, pos, 4, y) || !expect(s, pos, '-') || !digits(s, pos, 2, mo) || !expect(s, pos, '-') ||
        !digits(s, pos, 2, d) || !expect(s, pos, 'T') || !digits(s, pos, 2, h) || !expect(s, pos, ':') ||
        !digits(s, pos, 2, mi) || !expect(s, pos, ':') || !digits(s, pos, 2, sec))
        return std::nullopt;
    long long nanos = 0;
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        const std::size_t start = pos;
        // Each digit is worth a tenth of the one before: ".123" adds 100,000,000, 20,000,000 and
        // 3,000,000 for 123,000,000 ns. After nine digits the scale is 0, so longer fractions
        // cannot overflow.
        long long scale = 100'000'000;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            nanos += (s[pos] - '0') * scale;  // digits past nanoseconds are dropped
            scale /= 10;
            ++pos;
        }
        if (pos == start) return std::nullopt;
    }
    int offsetMinutes = 0;
    if (pos >= s.size()) return std::nullopt;
    if (s[pos] == 'Z') {
        ++pos;
    } else if (s[pos] == '+' || s[pos] == '-') {
        const int sign = s[pos] == '-' ? -1 : 1;
        ++pos;
        int oh, om;
        if (!digits(s, pos, 2, oh) || !expect(s, pos, ':') || !digits(s, pos, 2, om)) return std::nullopt;
        if (oh > 23 || om > 59) return std::nullopt;
        offsetMinutes = sign * (oh * 60 + om);
    } else {
        return std::nullopt;
    }
    if (pos != s.size()) return std::nullopt;
    const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    if (!ymd.ok() || h > 23 || mi > 59 || sec > 60) return std::nullopt;
    // The offset is subtracted to reach UTC: 10:15:30+02:00 has an offset of 120 minutes and
    // becomes 08:15:30. Second 60 is accepted and runs into the next minute. The sum stays in
    // whole seconds until the range check has passed, because converting to nanoseconds first
    // could overflow.
    const auto tp = sys_days{ymd} + hours{h} + minutes{mi} + seconds{sec} - minutes{offsetMinutes};
    // The clock counts nanoseconds in 64 bits: about the years 1678 to 2261.
    if (tp.time_since_epoch() < -kClockRange || tp.time_since_epoch() > kClockRange) return std::nullopt;
    return time_point_cast<system_clock::duration>(tp) +
           duration_cast<system_clock::duration>(nanoseconds{nanos});
}

std::optional<CodexRolloutMeta> parseCodexRolloutMeta(std::string_view firstLine, std::string_view fileName) {
    sj::Parser parser;
    auto root = parser.parseObject(firstLine);
    if (!root) return std::nullopt;
    if (sj::str(*root, "type") != std::optional<std::string_view>("session_meta")) return std::nullopt;
    auto payload = sj::object(*root, "payload");
    if (!payload) return std::nullopt;

    CodexRolloutMeta meta;
    // The first key present wins, then the file name. The made-up id is the last resort and would
    // change with each parse; the reader's cache keeps it steady while the path is retained.
    if (auto v = sj::str(*payload, "session_id"))
        meta.uuid = *v;
    else if (auto v2 = sj::str(*payload, "sessionId"))
        meta.uuid = *v2;
    else if (auto v3 = sj::str(*payload, "id"))
        meta.uuid = *v3;
    else if (auto fromName = CodexSessionIds::uuidFromFilename(fileName))
        meta.uuid = *fromName;
    else
        meta.uuid = makeUuid();

    const std::string originator = lowerAscii(std::string(sj::str(*payload, "originator").value_or("")));
    // The terminal agent and `codex exec` are terminal sessions whatever their "source": the TUI
    // talks to a background app server, which writes "source": "vscode" into the log of a session
    // typed in a terminal. There is no Codex desktop application on this platform.
    std::string_view prefix = kCodexCliPrefix;
    const bool exec = originator.find("codex_exec") != std::string::npos ||
                      originator.find("codex-exec") != std::string::npos;
    // Tested before "vscode" and "desktop", so an originator that also contains one of those words
    // still counts as a terminal session. An originator that matches nothing keeps the
    // command-line prefix set above.
    if (originator.find("codex-tui") != std::string::npos || exec) {
        prefix = kCodexCliPrefix;
        meta.isExec = exec;
    } else if (originator.find("vscode") != std::string::npos) {
        prefix = kCodexVSCodePrefix;
    } else if (originator.find("desktop") != std::string::npos) {
        prefix = kCodexDesktopPrefix;
        meta.isDesktop = true;
    }
    meta.sessionKey = std::string(prefix) + meta.uuid;
    if (auto cwd = sj::str(*payload, "cwd")) meta.cwd = *cwd;
    if (auto v = sj::str(*payload, "cli_version"))
        meta.cliVersion = std::string(*v);
    else if (auto v2 = sj::str(*payload, "cliVersion"))
        meta.cliVersion = std::string(*v2);
    if (auto git = sj::object(*payload, "git"))
        if (auto branch = sj::str(*git, "branch")) meta.gitBranch = std::string(*branch);
    // The condition also assigns: a payload timestamp that does not parse leaves `startedAt` empty
    // and falls through to the record's own timestamp, just as a missing one does.
    if (auto t = sj::str(*payload, "timestamp"); t && (meta.startedAt = parseCodexTimestamp(*t))) {
    } else if (auto rt = sj::str(*root, "timestamp")) {
        meta.startedAt = parseCodexTimestamp(*rt);
    }
    return meta;
}

std::optional<CodexRolloutMeta> readCodexRolloutMeta(const std::string& path) {
    const auto file = openRegularFile(path, LinkPolicy::follow);
    if (!file.ok()) return std::nullopt;
    // Read until the first line feed, never past the limit.
    std::string buf(kCodexMetaReadLimit, '\0');
    std::size_t got = 0;
    while (got < buf.size()) {
        const long n = readSome(file.fd.get(), buf.data() + got, buf.size() - got);
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        const std::size_t before = got;
        got += static_cast<std::size_t>(n);
        // Searches only the bytes just read, as the earlier ones are known to hold no line feed.
        if (std::string_view(buf.data() + before, got - before).find('\n') != std::string_view::npos) break;
    }
    if (got == 0) return std::nullopt;
    const std::string_view data(buf.data(), got);
    const auto lf = data.find('\n');
    // Without a line feed the first line is either still being written or longer than the limit.
    // Nothing is returned then, so a later call can try again.
    if (lf == std::string_view::npos) return std::nullopt;
    return parseCodexRolloutMeta(data.substr(0, lf), path);
}

CodexTailInfo parseCodexTail(std::string_view tail, Time now, CodexTailParseStats* stats) {
    CodexTailInfo info;
    if (tail.empty()) return info;
    // A simdjson document lasts only until its parser is used again, so everything kept in `info`
    // is copied out before the next line.
    sj::Parser& parser = sj::Parser::threadLocal();
    // simdjson may read a little past the end of its input. Inside the copy the following lines
    // serve as that margin, and the padding covers the last line.
    const sj::PaddedView padded(tail);  // one padded copy serves every line
    const char* base = padded.data();
    std::size_t pos = 0;
    while (pos < tail.size()) {
        auto lf = tail.find('\n', pos);
        // A last line without a line feed is parsed too; `pos` then becomes size + 1 and ends the
        // loop.
        if (lf == std::string_view::npos) lf = tail.size();
        const std::size_t len = lf - pos;
        const char* line = base + pos;
        pos = lf + 1;
        if (len == 0) continue;
        if (stats) ++stats->lines;

        simdjson::error_code error{};
        auto root = parser.parseObjectPadded(line, len, &error);
        if (!root) {
            // A successful parse without an object means valid JSON of another kind, such as an
            // array or a number.
            note(stats, error == simdjson::SUCCESS ? "not a JSON object" : parseErrorReason(error));
            continue;
        }
        std::optional<Time> recordTime;
        if (auto ts = sj::str(*root, "timestamp")) recordTime = parseCodexTimestamp(*ts);
        // Taken before the type is looked at, so records that change nothing else still move it.
        // It is the last readable time in log order, not the largest.
        if (recordTime) info.lastTimestamp = recordTime;
        const Time when = recordTime.value_or(now);

        auto typeElement = sj::element(*root, "type");
        if (!typeElement) continue;
        std::string_view type;
        if (typeElement->get_string().get(type) != simdjson::SUCCESS) {
            note(stats, "wrong type of \"type\"");
            continue;
        }
        auto payloadElement = sj::element(*root, "payload");
        std::optional<sj::Object> payload;
        if (payloadElement && payloadElement->is_object()) payload = sj::asObject(*payloadElement);

        // Handled before the payload check because a compaction counts whatever its payload is.
        if (type == "compacted") {
            applyPhase(info, SessionPhase::processing(), false);
            continue;
        }
        if (type != "turn_context" && type != "event_msg" && type != "response_item") continue;
        if (!payload) {
            // A missing or null payload is passed over silently; only a value of another type
            // counts as skipped.
            if (payloadElement && !payloadElement->is_null()) note(stats, "payload not an object");
            continue;
        }
        if (type == "turn_context") {
            if (auto m = sj::str(*payload, "model"))
                info.model = std::string(*m);
            else if (auto mn = sj::str(*payload, "model_name"))
                info.model = std::string(*mn);
            continue;
        }
        const auto kindElement = sj::element(*payload, "type");
        std::string_view kind;
        if (!kindElement) continue;
        if (kindElement->get_string().get(kind) != simdjson::SUCCESS) {
            note(stats, "wrong type of payload \"type\"");
            continue;
        }
        if (type == "event_msg") {
            if (kind == "task_started") {
                applyPhase(info, SessionPhase::processing(), true);
                ++info.turnCountInWindow;
                if (auto window = sj::exactInt(*payload, "model_context_window"))
                    info.contextWindow = *window;
            } else if (kind == "user_message" || kind == "agent_reasoning" || kind == "mcp_tool_call_end") {
                applyPhase(info, SessionPhase::processing(), true);
            } else if (kind == "agent_message") {
                applyPhase(info, SessionPhase::processing(), false);
            } else if (kind == "task_complete" || kind == "turn_aborted") {
                applyPhase(info, SessionPhase::idle(), false);
            } else if (kind == "token_count") {
                // Leaves the phase alone, so a report arriving after "task_complete" does not turn
                // an idle session busy again.
                applyUsageReport(info, *payload, when);
                info.used = true;  // a request reached the model
            }
        } else {  // response_item
            // Once a tool has delivered its output the model is expected to go on, hence the
            // inferring flag; a finished message clears it.
            if (kind == "reasoning" || kind == "function_call_output" || kind == "custom_tool_call_output") {
                applyPhase(info, SessionPhase::processing(), true);
            } else if (kind == "message") {
                applyPhase(info, SessionPhase::processing(), false);
            } else if (kind == "function_call" || kind == "custom_tool_call") {
                applyToolCall(info, *payload, when);
            }
        }
    }
    return info;
}

CodexRolloutReader::CodexRolloutReader(std::int64_t maxTailBytes) : tailReader_(maxTailBytes) {}

std::optional<CodexRolloutMeta> CodexRolloutReader::rolloutMeta(const std::string& path) {
    if (auto it = metaCache_.find(path); it != metaCache_.end()) return it->second;
    // A failure is not cached, so a log whose first line is incomplete is read again at the next
    // call.
    auto meta = readCodexRolloutMeta(path);
    if (meta) metaCache_.emplace(path, *meta);
    return meta;
}

CodexTailInfo CodexRolloutReader::parseTail(const std::string& path, Time now) {
    const auto snapshot = tailReader_.refresh(path);
    if (!snapshot || snapshot->tail.empty()) return {};
    CodexTailParseStats stats;
    auto info = parseCodexTail(snapshot->tail, now, &stats);
    auto& logged = loggedSkips_[path];
    // The whole tail is parsed anew each time, so the same bad lines are counted again. Only
    // growth is logged: counts of 2, 2 and 3 give messages for the first and the last.
    if (stats.skipped > logged)
        debugLog("[CodexMonitor] skipped " + std::to_string(stats.skipped) + " of " +
                 std::to_string(stats.lines) + " lines in " + path + " (first: " + stats.firstSkipReason +
                 ")");
    // Stored even when it is lower, so that after bad lines have left the tail a new one is logged
    // again.
    logged = stats.skipped;
    return info;
}

// Drops the three kinds of state together; a path that comes back later is read as if it were new.
void CodexRolloutReader::retain(const std::set<std::string>& paths) {
    tailReader_.retain(paths);
    std::erase_if(metaCache_, [&](const auto& e) { return !paths.contains(e.first); });
    std::erase_if(loggedSkips_, [&](const auto& e) { return !paths.contains(e.first); });
}

}  // namespace kh
