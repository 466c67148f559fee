/*
 * Pulls the fields of a Codex tool call out of decoded JSON and builds the approval request from
 * them. codexCallArguments yields the arguments object, and both the escalation check and the
 * input builder call it anew, so nothing is kept between calls. codexApprovalContext joins that
 * input with the ids and name of the payload; it does not test for escalation itself and leaves
 * that to its caller.
 */
#include "agents/monitors/codex_approval_input.h"

#include "base/ids_time.h"
#include "base/json_util.h"

#include <cmath>
#include <limits>

namespace kh {
namespace {

// Nesting deeper than this in an arguments text is not read: such a value could not be turned into
// text or freed without deep recursion.
constexpr int kMaxArgumentsDepth = 128;

// The pointer leads into `obj` and holds only while that value lives unchanged. A key holding JSON
// null gives a pointer to the null value, not nullptr.
const nlohmann::json* member(const nlohmann::json& obj, std::string_view key) {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

// Counts open brackets in one flat pass, so the depth is known before any parsing. Brackets inside
// strings do not count, and a backslash skips the character after it so that an escaped quote does
// not end the string. With limit 1, ["[["] passes while [[1]] is refused at its second bracket.
bool nestedDeeperThan(std::string_view text, int limit) {
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

// Strings go in without quotes, so ["git", "log", 3] can be joined to: git log 3. Unsigned numbers
// are tested first because the integer test accepts them too, and reading a very large one as
// signed would change its value.
std::string elementText(const nlohmann::json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_number_unsigned()) return std::to_string(v.get<std::uint64_t>());
    if (v.is_number_integer()) return std::to_string(v.get<std::int64_t>());
    return json::dump(v);  // floats, null, Booleans, arrays and objects in their JSON form
}

}  // namespace

std::optional<std::string> codexStr(const nlohmann::json& obj, std::string_view key) {
    const auto* v = member(obj, key);
    if (!v || !v->is_string()) return std::nullopt;
    const auto& s = v->get_ref<const std::string&>();
    if (s.empty()) return std::nullopt;
    return s;
}

std::optional<std::int64_t> codexInt(const nlohmann::json& obj, std::string_view key) {
    const auto* v = member(obj, key);
    if (!v) return std::nullopt;
    if (v->is_number_unsigned()) {  // checked first: nlohmann counts unsigned numbers as integers too
        const auto u = v->get<std::uint64_t>();
        // A value above 9223372036854775807 has no signed form; the cast below would make it
        // negative.
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (v->is_number_integer()) return v->get<std::int64_t>();
    if (v->is_number_float()) {
        const double d = v->get<double>();
        // [-2^63, 2^63): the range in which truncation gives a 64-bit integer.
        if (!std::isfinite(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
            return std::nullopt;
        return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

std::optional<double> codexDbl(const nlohmann::json& obj, std::string_view key) {
    const auto* v = member(obj, key);
    if (!v || !v->is_number()) return std::nullopt;
    return v->get<double>();
}

std::optional<nlohmann::json> codexCallArguments(const nlohmann::json& payload) {
    const auto* args = member(payload, "arguments");
    if (!args) return std::nullopt;
    if (args->is_object()) return *args;
    if (!args->is_string()) return std::nullopt;
    const auto& text = args->get_ref<const std::string&>();
    // Has to come before the decode, which would otherwise already have built the deep value.
    if (nestedDeeperThan(text, kMaxArgumentsDepth)) return std::nullopt;
    auto decoded = json::decode(text);
    if (!decoded.value || !decoded.value->is_object()) return std::nullopt;
    return std::move(*decoded.value);
}

bool codexRequiresEscalatedApproval(const nlohmann::json& payload) {
    const auto args = codexCallArguments(payload);
    // A missing setting is an empty optional, which equals no text, so the answer is then false.
    return args && codexStr(*args, "sandbox_permissions") == "require_escalated";
}

std::optional<std::map<std::string, AnyCodable>> codexApprovalInput(const nlohmann::json& payload) {
    const auto args = codexCallArguments(payload);
    if (!args) return std::nullopt;
    std::map<std::string, AnyCodable> input;
    for (const char* key : {"command", "justification", "cwd", "path"}) {
        const auto* v = member(*args, key);
        // Only a missing key is passed over; a key holding null still goes into the input and
        // keeps it from being empty.
        if (!v) continue;
        if (v->is_array()) {
            std::string joined;
            bool first = true;
            for (const auto& element : *v) {
                // Tracked by a flag and not by `joined` being empty, so an empty first element
                // still gets its space: ["", "a"] gives " a".
                if (!first) joined += ' ';
                first = false;
                joined += elementText(element);
            }
            input[key] = joined;
        } else {
            input[key] = *v;
        }
    }
    if (input.empty()) return std::nullopt;
    return input;
}

PermissionContext codexApprovalContext(const nlohmann::json& payload,
                                       std::chrono::system_clock::time_point receivedAt) {
    PermissionContext ctx;
    // An empty "call_id" counts as missing and falls through to "id". With neither, each call
    // makes another UUID, so two contexts built from the same payload do not share an id.
    if (auto id = codexStr(payload, "call_id"))
        ctx.toolUseId = *id;
    else if (auto other = codexStr(payload, "id"))
        ctx.toolUseId = *other;
    else
        ctx.toolUseId = makeUuid();
    ctx.toolName = codexStr(payload, "name").value_or("?");
    ctx.toolInput = codexApprovalInput(payload);
    ctx.receivedAt = receivedAt;
    return ctx;
}

}  // namespace kh
