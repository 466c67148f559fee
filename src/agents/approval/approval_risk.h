#pragma once
// The text body of an approval request built from the agent's tool input, and the request's risk
// level (0 read-only, 1 elevated, 2 dangerous) graded from the tool name and that body. Pure.

#include "agents/hooks/hook_session.h"  // AnyCodable

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kh {

// One "key: value" line per entry, "command" first, then the other keys in byte order; texts
// unchanged, numbers and Booleans as text, anything else as "…". Empty without input.
std::string formatApprovalToolInput(const std::optional<std::map<std::string, AnyCodable>>& toolInput);

namespace ApprovalRiskClassifier {
// 0, 1 or 2. A body that is not valid UTF-8 cannot be read reliably and is graded 2.
std::uint8_t classify(std::string_view toolName, std::string_view body);
// The shell command a body describes: the first "command: " line, else the whole body (trimmed).
std::string bashCommand(std::string_view body);
// Whether "| [sudo ](ba|z)?sh" followed by a word boundary occurs in the (lower-cased) text.
bool pipesToInterpreter(std::string_view lowered);
}  // namespace ApprovalRiskClassifier

}  // namespace kh
