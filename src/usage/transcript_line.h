#pragma once
// Shared pieces of the transcript line functions: one JSON object per line, typed reads.

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace kh::transcript_detail {

// The line as a JSON object, or nothing (not JSON, not an object, too large).
std::optional<nlohmann::json> parseObjectLine(const std::string& line);
// The model id without a trailing "-yyyyMMdd" or "-yyyyMMdd-hhmm" stamp.
std::string withoutDateStamp(const std::string& id);
std::optional<std::chrono::system_clock::time_point> recordTimestamp(const nlohmann::json& record);
// An integer member, 0 when missing or of another type.
std::int64_t intOrZero(const nlohmann::json& obj, const char* key);
// Sum held at the signed 64-bit limits instead of wrapping.
std::int64_t addCounts(std::int64_t a, std::int64_t b);

}  // namespace kh::transcript_detail
