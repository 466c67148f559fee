#pragma once
// Identifiers and time texts shared across the system.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace kh {

// A random version-4 UUID as upper-case text, e.g. "3F2504E0-4F89-41D3-9A0C-0305E82C3301".
std::string makeUuid();
bool isUuid(std::string_view text);  // any case

// "2025-03-01T08:15:30Z" (UTC, whole seconds).
std::string iso8601(std::chrono::system_clock::time_point t);
// "2025-03-01T08:15:30.123Z" (UTC, milliseconds).
std::string iso8601Millis(std::chrono::system_clock::time_point t);
// "2025-03-01 08:15:30 +0000" (UTC, whole seconds): the plain date form of log lines.
std::string dateDescription(std::chrono::system_clock::time_point t);
// Parses RFC 3339 / ISO 8601 date-times with "Z" or a numeric offset and optional fractions.
std::optional<std::chrono::system_clock::time_point> parseRfc3339(std::string_view text);

}  // namespace kh
