#pragma once
// The history file's form of a recognition record: keys are the field names in declaration order,
// absent optionals are omitted, timestamps are UTC to the second.

#include "voice/voice_types.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

namespace kh {

nlohmann::ordered_json toJson(const RecognitionRecord& record);
// Absent when a required key is missing, a value has the wrong type, `source` or `phase` is
// unknown, or `id` / `timestamp` is not in the stored form. Null optionals read as absent.
std::optional<RecognitionRecord> recognitionRecordFromJson(const nlohmann::json& value);

nlohmann::ordered_json toJson(const std::vector<RecognitionRecord>& records);
// The whole array or nothing: one bad record rejects the list.
std::optional<std::vector<RecognitionRecord>> recognitionRecordsFromJson(const nlohmann::json& value);

}  // namespace kh
