#pragma once
// The host frames of the pad's two assistant screens: 0x58 (prompt recommendations) and 0x59
// (input assistant). Titles and previews are cut after the last whole character that fits.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kh {

using AssistantFrame = std::vector<std::uint8_t>;

// The UTF-8 bytes of the longest prefix of whole characters that fits in maxBytes.
std::string utf8Field(std::string_view text, std::size_t maxBytes);

namespace prompt_frames {
inline constexpr std::uint8_t kType = 0x58;
inline constexpr std::size_t kMaxTitles = 8;
inline constexpr std::size_t kMaxTitleBytes = 24;
AssistantFrame loading(std::uint8_t requestID);
AssistantFrame ready(std::uint8_t requestID, const std::vector<std::string>& titles);
}  // namespace prompt_frames

namespace assistant_frames {
inline constexpr std::uint8_t kType = 0x59;
inline constexpr std::size_t kMaxTitles = 8;
inline constexpr std::size_t kMaxTitleBytes = 24;
inline constexpr std::size_t kMaxPreviewBytes = 48;
enum class Status : std::uint8_t { loading = 0, ready = 1, executing = 2, failed = 3, fatal = 4, done = 5 };
AssistantFrame status(std::uint8_t requestID, Status s);
AssistantFrame ready(std::uint8_t requestID, bool selectedScope, std::string_view preview,
                     const std::vector<std::string>& titles);
// The ready frame with titles dropped from the end until it fits maxLength; absent when even the
// frame without titles does not fit.
std::optional<AssistantFrame> fittedReady(std::uint8_t requestID, bool selectedScope,
                                          std::string_view preview, std::vector<std::string> titles,
                                          std::size_t maxLength);
}  // namespace assistant_frames

}  // namespace kh
