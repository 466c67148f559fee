/*
 * Converts the learned-correction records to and from JSON text. Decoding goes top down, from the
 * root through hotwords and revisions to their segments and extraction, using small field readers
 * that throw DecodeFailure; only the outermost function catches it, so one bad field rejects the
 * document instead of yielding a partial result. Encoding builds the same tree in the other
 * direction. A key added or renamed on one side must change on the other too, or files written
 * here stop decoding.
 */
#include "recognition_boost/boost_file_codec.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <optional>

#include "base/ids_time.h"
#include "base/json_util.h"

namespace kh {

namespace {

using Json = nlohmann::json;

// Every field read here is required unless the caller checks for it first; a missing field or one
// of another type makes the whole document undecodable.
struct DecodeFailure {};

// Takes the optional by value so its content can be moved out to the caller; an empty one aborts
// the decode.
template <class T>
T required(std::optional<T> value) {
    if (!value) throw DecodeFailure{};
    return std::move(*value);
}

// Overload for nested arrays and objects. The reference points into the parsed document, so it
// must not outlive the root held by decodeRecognitionBoostFile.
const Json& required(const Json* value) {
    if (!value) throw DecodeFailure{};
    return *value;
}

std::string str(const Json& obj, const char* key) {
    return required(json::getString(obj, key));
}

const Json& array(const Json& obj, const char* key) {
    return required(json::getArray(obj, key));
}

// One element that is not a string rejects the whole list; an empty array is valid and gives an
// empty vector.
std::vector<std::string> strings(const Json& obj, const char* key) {
    std::vector<std::string> out;
    for (const Json& e : array(obj, key)) {
        if (!e.is_string()) throw DecodeFailure{};
        out.push_back(e.get<std::string>());
    }
    return out;
}

const Json& object(const Json& v) {
    if (!v.is_object()) throw DecodeFailure{};
    return v;
}

std::int64_t integer(const Json& obj, const char* key) {
    return required(json::getInt(obj, key));
}

// Takes the value itself rather than an object and key, for a field whose presence the caller has
// already tested.
TimePoint dateValue(const Json& v) {
    if (!v.is_string()) throw DecodeFailure{};
    auto t = parseRfc3339(v.get<std::string>());
    if (!t) throw DecodeFailure{};
    return *t;
}

TimePoint date(const Json& obj, const char* key) {
    auto t = parseRfc3339(str(obj, key));
    if (!t) throw DecodeFailure{};
    return *t;
}

// Ids are brought to upper case after the check, so a file with lower-case ids yields the same id
// strings as one written in upper case. The unsigned char parameter matters because toupper is
// undefined for negative values.
std::string uuid(const Json& obj, const char* key) {
    std::string s = str(obj, key);
    if (!isUuid(s)) throw DecodeFailure{};
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

// The braces fill the segment by position, so the order here must follow the member order of the
// struct.
RecognitionBoostSegment segmentFrom(const Json& v) {
    const Json& o = object(v);
    return {uuid(o, "id"), str(o, "asrText"), date(o, "createdAt")};
}

RecognitionBoostExtraction extractionFrom(const Json& v) {
    const Json& o = object(v);
    RecognitionBoostExtraction e;
    e.hotwords = strings(o, "hotwords");
    for (const Json& r : array(o, "readings")) {
        const Json& ro = object(r);
        e.readings.push_back({str(ro, "wrong"), str(ro, "correct")});
    }
    e.deletions = strings(o, "deletions");
    for (const Json& r : array(o, "replacements")) {
        const Json& ro = object(r);
        e.replacements.push_back({str(ro, "wrong"), str(ro, "correct"), strings(ro, "hotwordCandidates")});
    }
    for (const Json& a : array(o, "additions")) {
        const Json& ao = object(a);
        e.additions.push_back({str(ao, "text"), strings(ao, "hotwordCandidates")});
    }
    return e;
}

StoredRecognitionHotword hotwordFrom(const Json& v) {
    const Json& o = object(v);
    StoredRecognitionHotword h;
    h.word = str(o, "word");
    h.readings = strings(o, "readings");
    h.count = integer(o, "count");
    h.firstSeenAt = date(o, "firstSeenAt");
    h.lastSeenAt = date(o, "lastSeenAt");
    // An absent key leaves lastUsedAt empty, but a key that is present must hold a valid date: an
    // explicit null fails the decode.
    if (auto it = o.find("lastUsedAt"); it != o.end()) h.lastUsedAt = dateValue(*it);
    // A state that is present wins over the count, and an unknown text fails the decode rather
    // than falling back to a default.
    if (auto it = o.find("state"); it != o.end()) {
        if (!it->is_string()) throw DecodeFailure{};
        const std::string s = it->get<std::string>();
        if (s == "active")
            h.state = RecognitionBoostHotwordState::active;
        else if (s == "candidate")
            h.state = RecognitionBoostHotwordState::candidate;
        else
            throw DecodeFailure{};
    } else {
        // Without a stored state the count decides: 2 gives active, while 1 or 0 gives candidate.
        h.state =
            h.count > 1 ? RecognitionBoostHotwordState::active : RecognitionBoostHotwordState::candidate;
    }
    return h;
}

StoredRecognitionRevision revisionFrom(const Json& v) {
    const Json& o = object(v);
    StoredRecognitionRevision r;
    r.id = uuid(o, "id");
    r.createdAt = date(o, "createdAt");
    for (const Json& s : array(o, "segments"))
        r.segments.push_back(segmentFrom(s));
    r.revisedText = str(o, "revisedText");
    r.extraction = extractionFrom(required(json::getObject(o, "extraction")));
    return r;
}

Json toJson(const RecognitionBoostSegment& s) {
    return Json{{"id", s.id}, {"asrText", s.asrText}, {"createdAt", iso8601(s.createdAt)}};
}

Json toJson(const RecognitionBoostExtraction& e) {
    // Starting from Json::array() keeps an empty list as [] in the output; a default-constructed
    // Json would be written as null, which the decoder does not accept for a list.
    Json readings = Json::array();
    for (const auto& r : e.readings)
        readings.push_back({{"wrong", r.wrong}, {"correct", r.correct}});
    Json replacements = Json::array();
    for (const auto& r : e.replacements)
        replacements.push_back(
            {{"wrong", r.wrong}, {"correct", r.correct}, {"hotwordCandidates", r.hotwordCandidates}});
    Json additions = Json::array();
    for (const auto& a : e.additions)
        additions.push_back({{"text", a.text}, {"hotwordCandidates", a.hotwordCandidates}});
    return Json{{"hotwords", e.hotwords},
                {"readings", readings},
                {"deletions", e.deletions},
                {"replacements", replacements},
                {"additions", additions}};
}

}  // namespace

// The version is handed on as read; a caller that cares about it has to compare it itself. Besides
// DecodeFailure, exceptions of the JSON library also end as nullopt, while others, such as a
// failed allocation, pass through.
std::optional<RecognitionBoostFile> decodeRecognitionBoostFile(std::string_view bytes) {
    json::DecodeResult parsed = json::decodeObject(bytes, kMaxRecognitionBoostFileBytes);
    if (!parsed.value) return std::nullopt;
    const Json& root = *parsed.value;
    try {
        RecognitionBoostFile f;
        f.version = integer(root, "version");
        f.updatedAt = date(root, "updatedAt");
        for (const Json& h : array(root, "hotwords"))
            f.hotwords.push_back(hotwordFrom(h));
        for (const Json& r : array(root, "revisions"))
            f.revisions.push_back(revisionFrom(r));
        return f;
    } catch (const DecodeFailure&) {
        return std::nullopt;
    } catch (const Json::exception&) {
        return std::nullopt;
    }
}

// Times lose their fraction of a second here, so a record stamped at 10:00:00.7 does not compare
// equal to its decoded copy.
std::string encodeRecognitionBoostFile(const RecognitionBoostFile& file) {
    Json hotwords = Json::array();
    for (const auto& h : file.hotwords) {
        // The state is written for each hotword, so a candidate with count 5 stays a candidate
        // when read back instead of being made active by its count.
        Json o{{"word", h.word},
               {"readings", h.readings},
               {"count", h.count},
               {"firstSeenAt", iso8601(h.firstSeenAt)},
               {"lastSeenAt", iso8601(h.lastSeenAt)},
               {"state", h.state == RecognitionBoostHotwordState::active ? "active" : "candidate"}};
        // Left out when there is no value, since the decoder reads a missing key as empty but
        // refuses null.
        if (h.lastUsedAt) o["lastUsedAt"] = iso8601(*h.lastUsedAt);
        hotwords.push_back(std::move(o));
    }
    Json revisions = Json::array();
    for (const auto& r : file.revisions) {
        Json segments = Json::array();
        for (const auto& s : r.segments)
            segments.push_back(toJson(s));
        revisions.push_back({{"id", r.id},
                             {"createdAt", iso8601(r.createdAt)},
                             {"segments", segments},
                             {"revisedText", r.revisedText},
                             {"extraction", toJson(r.extraction)}});
    }
    // nlohmann::json keeps object keys sorted; invalid UTF-8 is replaced rather than thrown on.
    const Json root{{"version", file.version},
                    {"updatedAt", iso8601(file.updatedAt)},
                    {"hotwords", hotwords},
                    {"revisions", revisions}};
    return root.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace kh
