/*
 * Converts recognition records to ordered JSON objects and reads them back under strict checks.
 * Writing goes field by field and leaves out absent optionals. Reading runs in stages: required
 * members are located first, then the id, time and enum texts are validated, then the optionals
 * are read, and a failed check at any stage yields no record. The list functions apply the
 * single-record ones to each element. Enum texts go through toRaw and its FromRaw counterparts,
 * which ties both directions to the same spelling.
 */
#include "voice/recognition_record_json.h"

#include "base/ids_time.h"

#include <algorithm>
#include <cctype>

namespace kh {

namespace {

using Json = nlohmann::json;

// "YYYY-MM-DDTHH:MM:SSZ" exactly; fractions and offsets are not the stored form.
std::optional<std::chrono::system_clock::time_point> parseStoredTime(const std::string& text) {
    // In this pattern d stands for one digit and each other character must match itself, T and Z
    // included. "2024-05-01T10:00:00.5Z" has 22 characters instead of 20 and fails on length;
    // "2024-05-01 10:00:00Z" fails at index 10.
    static constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:ddZ";
    if (text.size() != kShape.size()) return std::nullopt;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool digit = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
        if (kShape[i] == 'd' ? !digit : text[i] != kShape[i]) return std::nullopt;
    }
    // The shape says nothing about ranges: a month of 13 gets this far, so the parser has the last
    // word.
    return parseRfc3339(text);
}

// Reads an optional member: missing or null gives absent; a wrong type fails the record.
template <typename T, typename Check>
bool readOptional(const Json& obj, const char* key, std::optional<T>& out, Check isType) {
    const auto it = obj.find(key);
    // True means no objection, not that a value was found; out keeps what it held, which is
    // nullopt for a fresh record.
    if (it == obj.end() || it->is_null()) return true;
    if (!isType(*it)) return false;
    out = it->template get<T>();
    return true;
}

bool readOptString(const Json& o, const char* key, std::optional<std::string>& out) {
    return readOptional(o, key, out, [](const Json& v) { return v.is_string(); });
}
bool readOptBool(const Json& o, const char* key, std::optional<bool>& out) {
    return readOptional(o, key, out, [](const Json& v) { return v.is_boolean(); });
}
// A number written as 12.0 parses as floating point and fails the record, while 12 is accepted.
bool readOptInt(const Json& o, const char* key, std::optional<std::int64_t>& out) {
    return readOptional(o, key, out, [](const Json& v) { return v.is_number_integer(); });
}

// The result points into obj, so it is usable only while obj lives unchanged. A null member fails
// the type test and counts as missing, unlike in readOptional.
const Json* required(const Json& obj, const char* key, bool (Json::*isType)() const noexcept) {
    const auto it = obj.find(key);
    if (it == obj.end() || !((*it).*isType)()) return nullptr;
    return &*it;
}

template <typename T>
void putOptional(nlohmann::ordered_json& out, const char* key, const std::optional<T>& value) {
    if (value) out[key] = *value;
}

}  // namespace

nlohmann::ordered_json toJson(const RecognitionRecord& r) {
    // ordered_json keeps insertion order, so the order of these statements is the key order of the
    // output; a plain nlohmann::json would sort the keys by name.
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    o["id"] = r.id;
    o["text"] = r.text;
    o["timestamp"] = iso8601(r.timestamp);
    o["source"] = std::string(toRaw(r.source));
    o["isSuccess"] = r.isSuccess;
    putOptional(o, "errorMessage", r.errorMessage);
    o["hasWavData"] = r.hasWavData;
    o["phase"] = std::string(toRaw(r.phase));
    o["asrMethod"] = r.asrMethod;
    putOptional(o, "sourceName", r.sourceName);
    putOptional(o, "rawText", r.rawText);
    putOptional(o, "itnText", r.itnText);
    putOptional(o, "programmingText", r.programmingText);
    putOptional(o, "finalText", r.finalText);
    putOptional(o, "asrEngineName", r.asrEngineName);
    putOptional(o, "postprocessStrategy", r.postprocessStrategy);
    putOptional(o, "hotwordCount", r.hotwordCount);
    putOptional(o, "usedProjectHotwords", r.usedProjectHotwords);
    putOptional(o, "usedLearnedHotwords", r.usedLearnedHotwords);
    putOptional(o, "audioId", r.audioId);
    putOptional(o, "llmText", r.llmText);
    putOptional(o, "llmMs", r.llmMs);
    putOptional(o, "llmModel", r.llmModel);
    putOptional(o, "llmError", r.llmError);
    return o;
}

std::optional<RecognitionRecord> recognitionRecordFromJson(const Json& v) {
    if (!v.is_object()) return std::nullopt;
    const Json* id = required(v, "id", &Json::is_string);
    const Json* text = required(v, "text", &Json::is_string);
    const Json* timestamp = required(v, "timestamp", &Json::is_string);
    const Json* source = required(v, "source", &Json::is_string);
    const Json* isSuccess = required(v, "isSuccess", &Json::is_boolean);
    const Json* hasWav = required(v, "hasWavData", &Json::is_boolean);
    const Json* phase = required(v, "phase", &Json::is_string);
    const Json* method = required(v, "asrMethod", &Json::is_string);
    // Past this check each pointer can be dereferenced, and the get calls below match the types
    // already tested.
    if (!id || !text || !timestamp || !source || !isSuccess || !hasWav || !phase || !method)
        return std::nullopt;

    RecognitionRecord r;
    r.id = id->get<std::string>();
    if (!isUuid(r.id)) return std::nullopt;
    // An id that passed the check in lower case is folded here, so ids compare equal whatever case
    // was stored.
    std::transform(r.id.begin(), r.id.end(), r.id.begin(),
                   [](unsigned char c) { return char(std::toupper(c)); });
    const auto time = parseStoredTime(timestamp->get<std::string>());
    const auto src = recognitionSourceFromRaw(source->get<std::string>());
    const auto ph = processingPhaseFromRaw(phase->get<std::string>());
    if (!time || !src || !ph) return std::nullopt;
    r.text = text->get<std::string>();
    r.timestamp = *time;
    r.source = *src;
    r.isSuccess = isSuccess->get<bool>();
    r.hasWavData = hasWav->get<bool>();
    r.phase = *ph;
    r.asrMethod = method->get<std::string>();

    // The chain stops at the first member of a wrong type and leaves r half filled; the return
    // below discards it.
    const bool ok =
        readOptString(v, "errorMessage", r.errorMessage) && readOptString(v, "sourceName", r.sourceName) &&
        readOptString(v, "rawText", r.rawText) && readOptString(v, "itnText", r.itnText) &&
        readOptString(v, "programmingText", r.programmingText) &&
        readOptString(v, "finalText", r.finalText) && readOptString(v, "asrEngineName", r.asrEngineName) &&
        readOptString(v, "postprocessStrategy", r.postprocessStrategy) &&
        readOptInt(v, "hotwordCount", r.hotwordCount) &&
        readOptBool(v, "usedProjectHotwords", r.usedProjectHotwords) &&
        readOptBool(v, "usedLearnedHotwords", r.usedLearnedHotwords) &&
        readOptString(v, "audioId", r.audioId) && readOptString(v, "llmText", r.llmText) &&
        readOptInt(v, "llmMs", r.llmMs) && readOptString(v, "llmModel", r.llmModel) &&
        readOptString(v, "llmError", r.llmError);
    if (!ok) return std::nullopt;
    return r;
}

nlohmann::ordered_json toJson(const std::vector<RecognitionRecord>& records) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& r : records)
        out.push_back(toJson(r));
    return out;
}

std::optional<std::vector<RecognitionRecord>> recognitionRecordsFromJson(const Json& value) {
    // An empty array gives an empty list, which a caller can tell apart from the nullopt of a
    // rejected value.
    if (!value.is_array()) return std::nullopt;
    std::vector<RecognitionRecord> out;
    out.reserve(value.size());
    for (const auto& item : value) {
        auto r = recognitionRecordFromJson(item);
        if (!r) return std::nullopt;
        out.push_back(std::move(*r));
    }
    return out;
}

}  // namespace kh
