#pragma once
// Strict JSON decoding for outside input: size-bounded, no comments, no trailing garbage, and
// typed field access that reports the first problem instead of throwing.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kh::json {

using Json = nlohmann::json;

struct DecodeResult {
    std::optional<Json> value;
    std::string error;  // empty when value is present
};

inline constexpr std::size_t kDefaultMaxBytes = 16u << 20;
inline constexpr std::size_t kDefaultMaxDepth = 512;

// Parses text of at most maxBytes into a JSON value; never throws. Arrays and objects may nest
// at most maxDepth levels deep (a top-level "[]" is one level; scalars add none). The error
// names the kind of problem and its byte position, never the input's text.
DecodeResult decode(std::string_view text, std::size_t maxBytes = kDefaultMaxBytes,
                    std::size_t maxDepth = kDefaultMaxDepth);
// As decode, and the top level must be an object.
DecodeResult decodeObject(std::string_view text, std::size_t maxBytes = kDefaultMaxBytes,
                          std::size_t maxDepth = kDefaultMaxDepth);

// Field access: absent when missing or of another type.
std::optional<std::string> getString(const Json& obj, std::string_view key);
std::optional<bool> getBool(const Json& obj, std::string_view key);
std::optional<std::int64_t> getInt(const Json& obj, std::string_view key);  // integral numbers only
std::optional<double> getNumber(const Json& obj, std::string_view key);     // any number
const Json* getObject(const Json& obj, std::string_view key);
const Json* getArray(const Json& obj, std::string_view key);

// Serialises without throwing on invalid UTF-8 (replaced with U+FFFD); absent when the value
// cannot be encoded (it holds a discarded value, or memory ran out). Anything written to a file
// goes through encode, so a failure never replaces the file.
std::optional<std::string> encode(const Json& value, int indent = -1);
// encode, with an empty string on failure (for log lines and messages only).
std::string dump(const Json& value, int indent = -1);

}  // namespace kh::json
