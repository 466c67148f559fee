#pragma once
// Typed readers over decoded Codex JSON objects, and what an escalated tool call in a rollout log
// asks the user to approve. Every reader is total: a missing key, a value of another type or an
// unreadable arguments text gives none (or false), never an error.

#include "agents/hooks/hook_session.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kh {

// A non-empty string.
std::optional<std::string> codexStr(const nlohmann::json& obj, std::string_view key);
// An integer; a floating number truncated toward zero (none when not finite or outside the 64-bit
// range). Booleans and strings of digits are not numbers.
std::optional<std::int64_t> codexInt(const nlohmann::json& obj, std::string_view key);
// A floating number, or an integer converted.
std::optional<double> codexDbl(const nlohmann::json& obj, std::string_view key);

// The arguments of a tool-call payload: its "arguments" object, or the object held as JSON text in
// an "arguments" string. None otherwise.
std::optional<nlohmann::json> codexCallArguments(const nlohmann::json& payload);

// True when the call's arguments ask for "sandbox_permissions": "require_escalated" (exactly).
bool codexRequiresEscalatedApproval(const nlohmann::json& payload);

// The call's "command", "justification", "cwd" and "path" arguments (array values joined with one
// space); none when it holds none of them.
std::optional<std::map<std::string, AnyCodable>> codexApprovalInput(const nlohmann::json& payload);

// The approval wait of an escalated call: tool-use id from "call_id", else "id", else a fresh UUID;
// tool name from "name", else "?"; the input above; received at `receivedAt`.
PermissionContext codexApprovalContext(const nlohmann::json& payload,
                                       std::chrono::system_clock::time_point receivedAt);

}  // namespace kh
