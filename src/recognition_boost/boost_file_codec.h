#pragma once
// The "recognition-boost.json" document: strict decoding (every required key present with its
// JSON type, known state texts, valid dates and UUIDs) and pretty-printed, key-sorted encoding
// with whole-second UTC dates and upper-case UUIDs.

#include <optional>
#include <string>
#include <string_view>

#include "recognition_boost/boost_types.h"

namespace kh {

std::optional<RecognitionBoostFile> decodeRecognitionBoostFile(std::string_view bytes);
std::string encodeRecognitionBoostFile(const RecognitionBoostFile& file);

}  // namespace kh
