/*
 * Turns transcript lines, each a JSON object, into a snapshot, a first timestamp or the latest
 * prompt. The extracting methods keep no state between calls and see only the lines they are
 * given, so counts and times cover that window, not necessarily the whole file. A line that does
 * not parse is skipped without affecting the others. Many fields take the last value seen, so
 * lines must be passed in file order. The helpers in transcript_detail also serve the cost
 * computation, which keeps both readings of a record alike.
 */
#include "base/ids_time.h"
#include "base/json_util.h"
#include "base/text_utf8.h"
#include "usage/session_transcript_reader.h"
#include "usage/transcript_line.h"

#include <limits>
#include <set>

namespace kh {

namespace {

using Json = nlohmann::json;
using Time = SessionTranscriptReader::Time;

// Empty input needs its own test, since all_of is true for an empty range.
bool allDigits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Addition overflows only when both operands have the same sign, so the sign of b alone tells
// which limit to return.
std::int64_t addSaturating(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (__builtin_add_overflow(a, b, &out))
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return out;
}

}  // namespace

namespace transcript_detail {

// "-" and eight digits, optionally "-" and four more, at the end of the id, removed.
std::string withoutDateStamp(const std::string& id) {
    const std::string_view v = id;
    // The longer ending takes 14 characters and the shorter one 9: "m-20250101-1234" and
    // "m-20250101" both become "m". The size tests come first because the index subtractions would
    // wrap on a short id.
    if (v.size() >= 14 && v[v.size() - 14] == '-' && v[v.size() - 5] == '-' &&
        allDigits(v.substr(v.size() - 13, 8)) && allDigits(v.substr(v.size() - 4)))
        return id.substr(0, id.size() - 14);
    if (v.size() >= 9 && v[v.size() - 9] == '-' && allDigits(v.substr(v.size() - 8)))
        return id.substr(0, id.size() - 9);
    return id;
}

std::optional<Json> parseObjectLine(const std::string& line) {
    auto decoded = json::decode(line);
    // Arrays, strings and numbers are valid JSON too; refusing them here lets callers look up keys
    // without checking the type again.
    if (!decoded.value || !decoded.value->is_object()) return std::nullopt;
    return std::move(decoded.value);
}

// Internet date-time with or without fractional seconds; a bare date is none.
std::optional<Time> recordTimestamp(const Json& record) {
    const auto text = json::getString(record, "timestamp");
    if (!text || text->find('T') == std::string::npos) return std::nullopt;
    return parseRfc3339(*text);
}

std::int64_t intOrZero(const Json& obj, const char* key) {
    return json::getInt(obj, key).value_or(0);
}

std::int64_t addCounts(std::int64_t a, std::int64_t b) {
    return addSaturating(a, b);
}

// Treats an empty string as absent, so that a blank field does not overwrite a value from an
// earlier line.
std::optional<std::string> nonEmptyString(const Json& obj, const char* key) {
    auto s = json::getString(obj, key);
    if (!s || s->empty()) return std::nullopt;
    return s;
}

}  // namespace transcript_detail

using namespace transcript_detail;

std::optional<std::int64_t> ClaudeModelCatalog::contextLimit(const std::optional<std::string>& modelId) {
    static const std::map<std::string, std::int64_t> table = {
        {"claude-opus-4-6", 200'000}, {"claude-sonnet-4-6", 200'000}, {"claude-haiku-4-5", 200'000}};
    if (!modelId || modelId->empty()) return std::nullopt;
    if (const auto it = table.find(*modelId); it != table.end()) return it->second;
    // The date stamp goes first and "-latest" second, each only if present, before the table is
    // asked again.
    std::string family = withoutDateStamp(*modelId);
    if (family.size() >= 7 && family.compare(family.size() - 7, 7, "-latest") == 0)
        family.resize(family.size() - 7);
    if (const auto it = table.find(family); it != table.end()) return it->second;
    // Works on the id as given and needs a hyphen after the 4: "claude-opus-4-1" gets 200,000,
    // while "claude-opus-4" gets nothing.
    if (modelId->rfind("claude-", 0) == 0 && modelId->find("-4-") != std::string::npos) return 200'000;
    return std::nullopt;
}

TranscriptSnapshot SessionTranscriptReader::extractSnapshot(const std::vector<std::string>& lines) {
    TranscriptSnapshot s;
    std::set<std::string> promptIds;
    struct Candidate {
        SubagentInfo info;
        std::optional<Time> at;
    };
    // The most recent sidechain record and the latest main-chain time are gathered separately and
    // compared only after the loop, because either may still change.
    std::optional<Candidate> subagent;
    std::optional<Time> latestMainChain;

    for (const auto& line : lines) {
        const auto parsed = parseObjectLine(line);
        if (!parsed) continue;
        const Json& r = *parsed;
        const std::string kind = json::getString(r, "type").value_or("");
        const auto t = recordTimestamp(r);
        if (t) {
            // Takes the minimum and maximum instead of the first and last line, so records out of
            // time order do no harm.
            if (!s.firstTimestamp || *t < *s.firstTimestamp) s.firstTimestamp = t;
            if (!s.lastTimestamp || *t > *s.lastTimestamp) s.lastTimestamp = t;
        }
        // Git gives "HEAD" as the branch name when no branch is checked out; skipping it keeps the
        // last real branch.
        if (auto branch = nonEmptyString(r, "gitBranch"); branch && *branch != "HEAD") s.gitBranch = branch;
        if (auto version = nonEmptyString(r, "version")) s.cliVersion = version;
        // Unlike the fields around it, the first value found is kept.
        if (!s.entrypoint) s.entrypoint = nonEmptyString(r, "entrypoint");
        if (auto prompt = nonEmptyString(r, "promptId")) promptIds.insert(*prompt);
        if (json::getBool(r, "isCompactSummary") == true) ++s.compactCount;

        const Json* message = json::getObject(r, "message");
        if (kind == "assistant") {
            const bool sidechain = json::getBool(r, "isSidechain").value_or(false);
            if (message) {
                if (auto model = nonEmptyString(*message, "model")) {
                    // Model and limit change together. A model without a known limit clears the
                    // old one, so the limit never belongs to an earlier model.
                    s.model = model;
                    s.contextLimitTokens = ClaudeModelCatalog::contextLimit(model);
                }
                if (const Json* usage = json::getObject(*message, "usage")) {
                    // Replaced by each usage record, not summed: 1,000 input, 2,000 cache-written
                    // and 50,000 cache-read tokens give 53,000. Output tokens are left out.
                    s.contextPromptTokens =
                        addCounts(addCounts(intOrZero(*usage, "input_tokens"),
                                            intOrZero(*usage, "cache_creation_input_tokens")),
                                  intOrZero(*usage, "cache_read_input_tokens"));
                    if (auto tier = nonEmptyString(*usage, "service_tier")) s.serviceTier = tier;
                }
            }
            if (sidechain) {
                Candidate c;
                c.info.agentId = json::getString(r, "agentId").value_or("");
                // Accepts either spelling of the key and falls back to "agent" when neither is
                // there.
                c.info.agentType = json::getString(r, "agentType")
                                       .value_or(json::getString(r, "agent_type").value_or("agent"));
                if (message)
                    if (const Json* content = json::getArray(*message, "content"))
                        for (const auto& item : *content)
                            if (item.is_object() && json::getString(item, "type") == "tool_use") {
                                c.info.lastToolName = json::getString(item, "name");
                                // Only the first tool call of a message is reported.
                                break;
                            }
                c.at = t;
                // The later time wins and a tie goes to the later line. A record without a time is
                // taken only while there is no candidate, and any timed record then replaces it.
                if (!subagent || (t && (!subagent->at || *t >= *subagent->at))) subagent = std::move(c);
            } else if (t && (!latestMainChain || *t > *latestMainChain)) {
                latestMainChain = t;
            }
        } else if (kind == "user") {
            // Counts every tool result flagged as an error, whatever the reason for it.
            if (message)
                if (const Json* content = json::getArray(*message, "content"))
                    for (const auto& item : *content)
                        if (item.is_object() && json::getString(item, "type") == "tool_result" &&
                            json::getBool(item, "is_error") == true)
                            ++s.deniedToolCount;
        } else if (kind == "custom-title") {
            if (auto title = nonEmptyString(r, "title")) s.customTitle = title;
        } else if (kind == "last-prompt") {
            if (auto prompt = nonEmptyString(r, "prompt"))
                s.lastPromptText = utf8::firstGraphemes(*prompt, 500);
        }
    }
    // Records that share a prompt id belong to one turn, so the set size is the count. It is
    // clamped before the cast because int is narrower than size_t on common platforms.
    s.turnCount = int(std::min<std::size_t>(promptIds.size(), std::numeric_limits<int>::max()));
    if (subagent) {
        // The sub-agent counts as active until the main chain writes something later: sidechain at
        // 10:05 and main chain at 10:03 means active, main chain at 10:06 means finished. Equal
        // times count as active. A candidate without a time is active only if no main-chain record
        // has one.
        const bool stillAtWork = !latestMainChain || (subagent->at && *subagent->at >= *latestMainChain);
        if (stillAtWork) s.activeSubagent = subagent->info;
    }
    return s;
}

// Returns the first timestamp in line order, not the smallest, and stops parsing there.
std::optional<Time> SessionTranscriptReader::extractFirstTimestamp(const std::vector<std::string>& lines) {
    for (const auto& line : lines) {
        const auto parsed = parseObjectLine(line);
        if (!parsed) continue;
        if (auto t = recordTimestamp(*parsed)) return t;
    }
    return std::nullopt;
}

// Understands two layouts: "last-prompt" records with the text at the top level, and records that
// wrap it in a payload. Whichever matching line comes last decides.
std::optional<std::string> SessionTranscriptReader::latestPromptText(const std::vector<std::string>& lines) {
    std::optional<std::string> result;
    for (const auto& line : lines) {
        const auto parsed = parseObjectLine(line);
        if (!parsed) continue;
        const Json& r = *parsed;
        const std::string kind = json::getString(r, "type").value_or("");
        if (kind == "last-prompt") {
            if (auto prompt = nonEmptyString(r, "prompt")) result = prompt;
            continue;
        }
        const Json* payload = json::getObject(r, "payload");
        if (!payload) continue;
        if (kind == "response_item" && json::getString(*payload, "role") == "user") {
            const Json* content = json::getArray(*payload, "content");
            if (!content) continue;
            // The text parts of one message are joined without a separator. If nothing results,
            // for instance because the message has no text part, the earlier prompt stays.
            std::string joined;
            for (const auto& item : *content)
                if (item.is_object() && json::getString(item, "type") == "input_text")
                    if (auto text = json::getString(item, "text")) joined += *text;
            if (!joined.empty()) result = std::move(joined);
        } else if (kind == "event_msg" && json::getString(*payload, "type") == "user_message") {
            if (auto text = nonEmptyString(*payload, "message")) result = text;
        }
    }
    return result;
}

}  // namespace kh
