/*
 * Converts hook events and responses between JSON bytes and structs, and cuts events to size.
 * Decoding parses one object and pulls its members out through FieldReader, where the first
 * problem fails the whole document. boundHookEvent is a separate step that decodeHookEvent does
 * not run, so a caller that needs the limits applies it to the decoded event. Events are encoded
 * member by member through put, responses through an ordered JSON object; both keep the key order
 * written in the code.
 */
#include "agents/hooks/hook_event.h"

#include "base/json_util.h"
#include "base/text_utf8.h"

#include <algorithm>

#include <limits>
#include <utility>

namespace kh {

namespace {

using Json = nlohmann::json;

// Reads one member of `obj` into `out`. Absent or null leaves `out` empty; a value of another
// type is an error (the whole document fails).
class FieldReader {
public:
    // Keeps a reference, so the object must outlive the reader.
    explicit FieldReader(const Json& obj) : obj_(obj) {}

    // A null counts as missing here, while the optional readers take it as absent. An empty string
    // passes.
    bool requiredString(const char* key, std::string& out) {
        const Json* v = member(key);
        if (!v || v->is_null()) return fail(std::string("missing ") + key);
        if (!v->is_string()) return fail(std::string("wrong type for ") + key);
        out = v->get<std::string>();
        return true;
    }
    bool requiredInt(const char* key, std::int64_t& out) {
        const Json* v = member(key);
        if (!v || v->is_null()) return fail(std::string("missing ") + key);
        return readInt(key, *v, out);
    }
    bool optionalString(const char* key, std::optional<std::string>& out) {
        const Json* v = member(key);
        if (!v || v->is_null()) return true;
        if (!v->is_string()) return fail(std::string("wrong type for ") + key);
        out = v->get<std::string>();
        return true;
    }
    bool optionalInt(const char* key, std::optional<std::int64_t>& out) {
        const Json* v = member(key);
        if (!v || v->is_null()) return true;
        // Read into a local first, so `out` stays empty when the number is refused.
        std::int64_t value = 0;
        if (!readInt(key, *v, value)) return false;
        out = value;
        return true;
    }
    bool optionalObject(const char* key, std::optional<std::map<std::string, AnyCodable>>& out) {
        const Json* v = member(key);
        if (!v || v->is_null()) return true;
        if (!v->is_object()) return fail(std::string("wrong type for ") + key);
        std::map<std::string, AnyCodable> map;
        // Numbers are normalized at every depth here, so a decoded tool input holds no unsigned
        // integers.
        for (auto it = v->begin(); it != v->end(); ++it)
            map.emplace(it.key(), normalizeAnyCodable(it.value()));
        out = std::move(map);
        return true;
    }
    const std::string& error() const { return error_; }

private:
    // The pointer leads into obj_ and is valid only as long as that object is unchanged.
    const Json* member(const char* key) const {
        const auto it = obj_.find(key);
        return it == obj_.end() ? nullptr : &*it;
    }
    bool readInt(const char* key, const Json& v, std::int64_t& out) {
        // nlohmann's is_number_integer is also true for unsigned values, and its parser stores a
        // non-negative literal such as 5 as unsigned. So this branch takes the signed values and
        // the next one the unsigned values that fit: 9223372036854775807 is accepted,
        // 9223372036854775808 is refused, and so is 1.0, which is a floating-point number.
        if (v.is_number_integer() && !v.is_number_unsigned()) {
            out = v.get<std::int64_t>();
            return true;
        }
        if (v.is_number_unsigned() &&
            v.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
            out = static_cast<std::int64_t>(v.get<std::uint64_t>());
            return true;
        }
        return fail(std::string("wrong type for ") + key);
    }
    // Keeps the first message only, and returns false so that a reader can fail in one statement
    // and stop an && chain.
    bool fail(std::string message) {
        if (error_.empty()) error_ = std::move(message);
        return false;
    }
    const Json& obj_;
    std::string error_;
};

// `out` must already hold the opening brace: a size of 1 means no member is written yet, so the
// first one gets no comma. The key goes through dump to be quoted and escaped.
void put(std::string& out, std::string_view key, const Json& value) {
    if (out.size() > 1) out += ',';
    out += Json(std::string(key)).dump();
    out += ':';
    out += json::dump(value);
}

template <typename T>
void putOptional(std::string& out, std::string_view key, const std::optional<T>& value) {
    if (value) put(out, key, Json(*value));
}

}  // namespace

// Rebuilds arrays and objects recursively and returns other values as they are. An unsigned 7
// becomes a signed 7; 9223372036854775808, one past the signed maximum, becomes a double, which
// may lose low digits for other values of that size.
AnyCodable normalizeAnyCodable(const AnyCodable& value) {
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u <= std::uint64_t(std::numeric_limits<std::int64_t>::max()))
            return AnyCodable(static_cast<std::int64_t>(u));
        return AnyCodable(static_cast<double>(u));
    }
    if (value.is_array()) {
        AnyCodable out = AnyCodable::array();
        for (const auto& e : value)
            out.push_back(normalizeAnyCodable(e));
        return out;
    }
    if (value.is_object()) {
        AnyCodable out = AnyCodable::object();
        for (auto it = value.begin(); it != value.end(); ++it)
            out[it.key()] = normalizeAnyCodable(it.value());
        return out;
    }
    return value;
}

HookDecoded<HookEvent> decodeHookEvent(std::string_view bytes) {
    HookDecoded<HookEvent> result;
    // The size argument is 64 * 2^20 = 67108864 bytes, given here in place of the default that
    // decodeHookResponse uses.
    auto parsed = json::decodeObject(bytes, std::size_t(64) << 20);
    if (!parsed.value) {
        result.error = parsed.error;
        return result;
    }
    const Json& obj = *parsed.value;
    FieldReader r(obj);
    HookEvent e;
    // The && chain stops at the first failure, so the error names the first bad key in this order,
    // not in the order of the document. The schema number is only read as an integer; its value is
    // not compared here.
    const bool ok =
        r.requiredInt("hook_schema", e.hookSchema) && r.requiredString("session_id", e.sessionId) &&
        r.requiredString("cwd", e.cwd) && r.requiredString("event", e.event) &&
        r.requiredString("status", e.status) && r.optionalInt("pid", e.pid) &&
        r.optionalString("tty", e.tty) && r.optionalString("tool", e.tool) &&
        r.optionalObject("tool_input", e.toolInput) && r.optionalString("tool_use_id", e.toolUseId) &&
        r.optionalString("notification_type", e.notificationType) && r.optionalString("message", e.message) &&
        r.optionalString("prompt", e.prompt) && r.optionalString("transcript_path", e.transcriptPath) &&
        r.optionalString("permission_mode", e.permissionMode) && r.optionalString("agent_id", e.agentId) &&
        r.optionalString("agent_type", e.agentType) && r.optionalString("error", e.error) &&
        r.optionalString("terminal_app", e.terminalApp) &&
        r.optionalString("terminal_session_id", e.terminalSessionId) &&
        r.optionalString("terminal_pane_id", e.terminalPaneId) &&
        r.optionalString("tmux_target", e.tmuxTarget);
    if (!ok) {
        result.error = r.error();
        return result;
    }
    result.value = std::move(e);
    return result;
}

// The ellipsis takes 3 bytes in UTF-8, so they are set aside before cutting. With maxBytes 10, a
// 12-byte ASCII text keeps 7 bytes and gains 3, which makes 10; a 10-byte text is returned whole.
// The comparison before the subtraction keeps the unsigned value from wrapping.
std::string boundedText(const std::string& text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    const std::string_view ellipsis = "\u2026";
    const std::size_t room = maxBytes > ellipsis.size() ? maxBytes - ellipsis.size() : 0;
    return std::string(utf8::cutToBytes(text, room)) + std::string(ellipsis);
}

namespace {

std::string cutText(const std::string& text, std::size_t maxBytes) {
    return boundedText(text, maxBytes);
}

// Passed by reference through the whole recursion, so what one value spends is gone for the values
// after it.
struct ToolInputBudget {
    std::size_t nodes = HookEventBounds::kMaxToolInputNodes;
    std::size_t textBytes = HookEventBounds::kMaxToolInputTextBytes;
};

// A copy of `value` within the budget: texts cut, containers beyond the depth or the node budget
// emptied.
AnyCodable boundValue(const AnyCodable& value, std::size_t depth, ToolInputBudget& budget) {
    // Containers count as nodes too, not only the values inside them.
    if (budget.nodes > 0) --budget.nodes;
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        // A text is limited by its own maximum and by what is left for all texts: four texts of
        // 262144 bytes use up the whole 1048576.
        const std::size_t allowed = std::min(HookEventBounds::kMaxToolInputStringBytes, budget.textBytes);
        std::string kept = cutText(text, allowed);
        // Charges the length after cutting, ellipsis included; min keeps the unsigned budget from
        // wrapping below zero.
        budget.textBytes -= std::min(budget.textBytes, kept.size());
        return AnyCodable(std::move(kept));
    }
    // Members of the tool input start at depth 1, so a container at depth 32 comes back empty,
    // while a number or text at that depth is still kept.
    const bool deep = depth >= HookEventBounds::kMaxToolInputDepth;
    if (value.is_array()) {
        AnyCodable out = AnyCodable::array();
        if (deep) return out;
        for (const auto& e : value) {
            // Checked before each element, so once the nodes run out the remaining elements are
            // left out rather than replaced by null.
            if (budget.nodes == 0) break;
            out.push_back(boundValue(e, depth + 1, budget));
        }
        return out;
    }
    if (value.is_object()) {
        AnyCodable out = AnyCodable::object();
        if (deep) return out;
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (budget.nodes == 0) break;
            // An oversized key is dropped together with its value and spends no node. Cutting it
            // instead could make it equal to another key.
            if (it.key().size() > HookEventBounds::kMaxNameBytes) continue;
            out[it.key()] = boundValue(it.value(), depth + 1, budget);
        }
        return out;
    }
    return value;
}

}  // namespace

// All refusals come before the first change, so a refused event is left as it was. The returned
// text is the wire key of the first oversized field. Names and paths are refused rather than cut,
// because a shortened id or path would denote something else.
std::string boundHookEvent(HookEvent& e) {
    using B = HookEventBounds;
    const std::pair<const char*, const std::string*> names[] = {
        {"session_id", &e.sessionId}, {"event", &e.event}, {"status", &e.status}};
    for (const auto& [key, value] : names)
        if (value->size() > B::kMaxNameBytes) return key;
    const std::pair<const char*, const std::optional<std::string>*> optionalNames[] = {
        {"tool", &e.tool},
        {"tool_use_id", &e.toolUseId},
        {"notification_type", &e.notificationType},
        {"permission_mode", &e.permissionMode},
        {"agent_id", &e.agentId},
        {"agent_type", &e.agentType},
        {"terminal_app", &e.terminalApp},
        {"terminal_session_id", &e.terminalSessionId},
        {"terminal_pane_id", &e.terminalPaneId},
        {"tmux_target", &e.tmuxTarget},
    };
    for (const auto& [key, value] : optionalNames)
        if (*value && (*value)->size() > B::kMaxNameBytes) return key;
    if (e.cwd.size() > B::kMaxPathBytes) return "cwd";
    if (e.tty && e.tty->size() > B::kMaxPathBytes) return "tty";
    if (e.transcriptPath && e.transcriptPath->size() > B::kMaxPathBytes) return "transcript_path";
    // Free text from here on is shortened and can no longer cause a refusal.
    if (e.prompt) e.prompt = cutText(*e.prompt, B::kMaxPromptBytes);
    if (e.message) e.message = cutText(*e.message, B::kMaxMessageBytes);
    if (e.error) e.error = cutText(*e.error, B::kMaxMessageBytes);
    if (e.toolInput) {
        // One budget serves the whole tool input. The map is walked in key order, so when the
        // nodes run out it is the members with the last keys that are lost.
        ToolInputBudget budget;
        std::map<std::string, AnyCodable> kept;
        for (const auto& [key, value] : *e.toolInput) {
            if (budget.nodes == 0) break;
            if (key.size() > B::kMaxNameBytes) continue;
            // Depth 1, as the tool input object itself is level 0.
            kept.emplace(key, boundValue(value, 1, budget));
        }
        e.toolInput = std::move(kept);
    }
    return {};
}

// One bad entry at any level fails the whole response, and no partly filled value is returned.
HookDecoded<HookResponse> decodeHookResponse(std::string_view bytes) {
    HookDecoded<HookResponse> result;
    auto parsed = json::decodeObject(bytes);
    if (!parsed.value) {
        result.error = parsed.error;
        return result;
    }
    const Json& obj = *parsed.value;
    FieldReader r(obj);
    HookResponse resp;
    if (!r.requiredString("decision", resp.decision) || !r.optionalString("reason", resp.reason)) {
        result.error = r.error();
        return result;
    }
    // An absent or null list leaves updatedPermissions unset, while an empty array sets it to an
    // empty list; encodeHookResponse keeps that difference.
    const auto up = obj.find("updatedPermissions");
    if (up != obj.end() && !up->is_null()) {
        if (!up->is_array()) return {std::nullopt, "wrong type for updatedPermissions"};
        std::vector<PermissionRuleUpdate> updates;
        for (const auto& u : *up) {
            if (!u.is_object()) return {std::nullopt, "wrong type for updatedPermissions"};
            // Each nested object gets its own reader, since a reader is bound to one object and
            // holds that object's first error.
            FieldReader ur(u);
            PermissionRuleUpdate update;
            if (!ur.requiredString("type", update.type) || !ur.requiredString("behavior", update.behavior) ||
                !ur.requiredString("destination", update.destination))
                return {std::nullopt, ur.error()};
            const auto rules = u.find("rules");
            if (rules == u.end() || !rules->is_array()) return {std::nullopt, "missing rules"};
            for (const auto& rule : *rules) {
                if (!rule.is_object()) return {std::nullopt, "wrong type for rules"};
                FieldReader rr(rule);
                PermissionRuleUpdate::Rule one;
                if (!rr.requiredString("toolName", one.toolName)) return {std::nullopt, rr.error()};
                update.rules.push_back(std::move(one));
            }
            updates.push_back(std::move(update));
        }
        resp.updatedPermissions = std::move(updates);
    }
    result.value = std::move(resp);
    return result;
}

// Built by hand because nlohmann's default object would sort the keys. The order of these calls is
// the order on the wire, so a new field must be placed with that in mind.
std::string encodeHookEvent(const HookEvent& e) {
    std::string out = "{";
    put(out, "hook_schema", Json(e.hookSchema));
    put(out, "session_id", Json(e.sessionId));
    put(out, "cwd", Json(e.cwd));
    put(out, "event", Json(e.event));
    put(out, "status", Json(e.status));
    putOptional(out, "pid", e.pid);
    putOptional(out, "tty", e.tty);
    putOptional(out, "tool", e.tool);
    if (e.toolInput) put(out, "tool_input", Json(*e.toolInput));
    putOptional(out, "tool_use_id", e.toolUseId);
    putOptional(out, "notification_type", e.notificationType);
    putOptional(out, "message", e.message);
    putOptional(out, "prompt", e.prompt);
    putOptional(out, "transcript_path", e.transcriptPath);
    putOptional(out, "permission_mode", e.permissionMode);
    putOptional(out, "agent_id", e.agentId);
    putOptional(out, "agent_type", e.agentType);
    putOptional(out, "error", e.error);
    putOptional(out, "terminal_app", e.terminalApp);
    putOptional(out, "terminal_session_id", e.terminalSessionId);
    putOptional(out, "terminal_pane_id", e.terminalPaneId);
    putOptional(out, "tmux_target", e.tmuxTarget);
    out += '}';
    return out;
}

// The initializer is positional: type, rules, behavior, destination. Three of these are strings,
// so reordering the struct's fields would still compile but swap their values.
PermissionRuleUpdate PermissionRuleUpdate::sessionAllow(std::string toolName) {
    return PermissionRuleUpdate{"addRules", {Rule{std::move(toolName)}}, "allow", "session"};
}

std::optional<std::string> encodeHookResponse(const HookResponse& response) {
    // ordered_json keeps the order of insertion, so the assignments below fix the order of the
    // keys.
    nlohmann::ordered_json out;
    out["decision"] = response.decision;
    if (response.reason) out["reason"] = *response.reason;
    if (response.updatedPermissions) {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const auto& u : *response.updatedPermissions) {
            nlohmann::ordered_json item;
            item["type"] = u.type;
            nlohmann::ordered_json rules = nlohmann::ordered_json::array();
            // The inner braces form one key and value pair, so each element becomes an object such
            // as {"toolName":"Edit"} and not an array.
            for (const auto& r : u.rules)
                rules.push_back({{"toolName", r.toolName}});
            item["rules"] = std::move(rules);
            item["behavior"] = u.behavior;
            item["destination"] = u.destination;
            list.push_back(std::move(item));
        }
        out["updatedPermissions"] = std::move(list);
    }
    try {
        // An indent of -1 gives a single line. The replace handler puts U+FFFD in place of invalid
        // UTF-8, where the default handler would throw and the response would be lost.
        return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    } catch (...) {
        return std::nullopt;
    }
}

// Inputs with the same members in another order give the same text: {"b":1,"a":2} comes out with
// "a" first. An absent input and an empty one both give "{}", as does one that cannot be encoded.
std::string canonicalToolInput(const std::optional<std::map<std::string, AnyCodable>>& input) {
    if (!input) return "{}";
    // nlohmann's default object type is ordered by key, so the dump is sorted at every level.
    auto text = json::encode(Json(*input));
    return text ? *text : std::string("{}");
}

}  // namespace kh
