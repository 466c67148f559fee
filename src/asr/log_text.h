#pragma once
// Small helpers for the recogniser's log lines: lengths and cuts in user-perceived characters,
// and a compact text form of a reply's JSON object.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kh::asrlog {

// Number of grapheme clusters (what a user counts as characters).
std::size_t charCount(std::string_view text);
// The first `n` grapheme clusters of `text`.
std::string firstChars(std::string_view text, std::size_t n);
// Compact JSON of the object cut to `n` characters, or "<nil>" when absent.
std::string payloadText(const std::optional<nlohmann::json>& json, std::size_t n);

}  // namespace kh::asrlog
