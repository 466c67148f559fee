#pragma once
// The documents exchanged with the Claude Code hook script over the hook socket: one HookEvent
// per connection from the script, and for a held permission request one HookResponse back.

#include "agents/hooks/hook_session.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kh {

inline constexpr std::int64_t kHookSchemaVersion = 2;

namespace HookEventName {
inline constexpr std::string_view preToolUse = "PreToolUse";
inline constexpr std::string_view postToolUse = "PostToolUse";
inline constexpr std::string_view postToolUseFailure = "PostToolUseFailure";
inline constexpr std::string_view permissionRequest = "PermissionRequest";
inline constexpr std::string_view userPromptSubmit = "UserPromptSubmit";
inline constexpr std::string_view stop = "Stop";
inline constexpr std::string_view stopFailure = "StopFailure";
inline constexpr std::string_view preCompact = "PreCompact";
inline constexpr std::string_view sessionEnd = "SessionEnd";
}  // namespace HookEventName

namespace HookStatus {
inline constexpr std::string_view waitingForApproval = "waiting_for_approval";
inline constexpr std::string_view waitingForInput = "waiting_for_input";
inline constexpr std::string_view processing = "processing";
inline constexpr std::string_view runningTool = "running_tool";
inline constexpr std::string_view toolError = "tool_error";
inline constexpr std::string_view turnError = "turn_error";
inline constexpr std::string_view compacting = "compacting";
inline constexpr std::string_view ended = "ended";
}  // namespace HookStatus

struct HookEvent {
    std::int64_t hookSchema = 0;
    std::string sessionId;
    std::string cwd;
    std::string event;
    std::string status;
    std::optional<std::int64_t> pid;
    std::optional<std::string> tty;
    std::optional<std::string> tool;
    std::optional<std::map<std::string, AnyCodable>> toolInput;
    std::optional<std::string> toolUseId;
    std::optional<std::string> notificationType;
    std::optional<std::string> message;
    std::optional<std::string> transcriptPath;
    std::optional<std::string> prompt;
    std::optional<std::string> permissionMode;
    std::optional<std::string> agentId;
    std::optional<std::string> agentType;
    std::optional<std::string> error;
    std::optional<std::string> terminalApp;
    std::optional<std::string> terminalSessionId;
    std::optional<std::string> terminalPaneId;
    std::optional<std::string> tmuxTarget;

    bool operator==(const HookEvent&) const = default;
};

struct PermissionRuleUpdate {
    struct Rule {
        std::string toolName;
        bool operator==(const Rule&) const = default;
    };
    std::string type;
    std::vector<Rule> rules;
    std::string behavior;
    std::string destination;

    // The one update the system sends: allow `toolName` for the rest of the session.
    static PermissionRuleUpdate sessionAllow(std::string toolName);
    bool operator==(const PermissionRuleUpdate&) const = default;
};

struct HookResponse {
    std::string decision;  // "allow" or "deny"
    std::optional<std::string> reason;
    std::optional<std::vector<PermissionRuleUpdate>> updatedPermissions;
    bool operator==(const HookResponse&) const = default;
};

template <typename T>
struct HookDecoded {
    std::optional<T> value;
    std::string error;  // empty when value is present
};

// Strict decoding of one connection's bytes: exactly one JSON object (white space around it is
// allowed), required keys present and non-null, every known key of the right type; unknown keys
// are ignored. Integers beyond the signed 64-bit range are held as floating-point numbers.
HookDecoded<HookEvent> decodeHookEvent(std::string_view bytes);
// For tests: the hook script's side of the socket, which tests stand in for.
HookDecoded<HookResponse> decodeHookResponse(std::string_view bytes);

// What the app keeps of one event, sized to what Claude Code sends: names and ids (a session id
// is a UUID, a tool name at most 64 characters) and paths (PATH_MAX) beyond these are not a real
// agent's, and such an event is refused; free texts are cut; a tool input keeps at most
// kMaxToolInputNodes values, kMaxToolInputDepth levels and kMaxToolInputTextBytes of text in all,
// each text at most kMaxToolInputStringBytes (a cut text ends in "…").
struct HookEventBounds {
    static constexpr std::size_t kMaxNameBytes = 512;
    static constexpr std::size_t kMaxPathBytes = 4096;
    static constexpr std::size_t kMaxPromptBytes = 64 * 1024;
    static constexpr std::size_t kMaxMessageBytes = 4096;
    static constexpr std::size_t kMaxToolInputNodes = 4096;
    static constexpr std::size_t kMaxToolInputDepth = 32;
    static constexpr std::size_t kMaxToolInputStringBytes = 256 * 1024;
    static constexpr std::size_t kMaxToolInputTextBytes = 1024 * 1024;
};
// `text` cut to at most maxBytes on a character boundary, ending in "…" when cut.
std::string boundedText(const std::string& text, std::size_t maxBytes);
// Applies the bounds in place; the name of the field that makes the event unacceptable, else
// empty. Pure.
std::string boundHookEvent(HookEvent& event);

// Compact JSON; optional fields only when present. The event's keys follow the wire key order.
// For tests: the hook script's side of the socket, which tests stand in for.
std::string encodeHookEvent(const HookEvent& event);
std::optional<std::string> encodeHookResponse(const HookResponse& response);

// A generic JSON value as the hook documents hold it: unsigned integers that do not fit the
// signed 64-bit range become floating-point numbers, at every depth.
AnyCodable normalizeAnyCodable(const AnyCodable& value);

// Canonical text of a tool input (keys sorted at every level); "{}" when absent.
std::string canonicalToolInput(const std::optional<std::map<std::string, AnyCodable>>& input);

}  // namespace kh
