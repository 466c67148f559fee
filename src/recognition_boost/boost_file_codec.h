#pragma once
// The "recognition-boost.json" document: strict decoding (every required key present with its
// JSON type, known state texts, valid dates and UUIDs) and pretty-printed, key-sorted encoding
// with whole-second UTC dates and upper-case UUIDs.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "recognition_boost/boost_types.h"

namespace kh {

// The largest learned-corrections file read and decoded (one limit for both, so a file that is
// read is never refused by the decoder for its size).
inline constexpr std::size_t kMaxRecognitionBoostFileBytes = 64u << 20;
std::optional<RecognitionBoostFile> decodeRecognitionBoostFile(std::string_view bytes);
std::string encodeRecognitionBoostFile(const RecognitionBoostFile& file);

}  // namespace kh
