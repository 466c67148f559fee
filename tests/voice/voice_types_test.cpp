/*
 * Pins the text forms of the voice types: the raw names of three enums in both directions, and the
 * JSON of a recognition record with its key order, absent optionals and rejected input. The JSON
 * tests share one small base record: one compares its exact dump, one fills in the optional
 * fields, and two edit its parsed JSON with changes the reader must accept or refuse. Writing and
 * reading are checked against each other, so a change to either side shows up here.
 */
#include "voice/recognition_record_json.h"

#include <gtest/gtest.h>

namespace kh {
namespace {

using Json = nlohmann::json;

TEST(VoiceRawNamesTest, RoundTrips) {
    // Raw names are not always the enumerator names: asrProcessing is "asr" and completed is
    // "done". Renaming an enumerator must leave these strings alone.
    const std::pair<ProcessingPhase, const char*> phases[] = {
        {ProcessingPhase::receiving, "receiving"}, {ProcessingPhase::asrProcessing, "asr"},
        {ProcessingPhase::llmProcessing, "llm"},   {ProcessingPhase::completed, "done"},
        {ProcessingPhase::failed, "failed"},
    };
    for (const auto& [p, raw] : phases) {
        EXPECT_EQ(toRaw(p), raw);
        EXPECT_EQ(processingPhaseFromRaw(raw), p);
    }
    const std::pair<RecognitionSource, const char*> sources[] = {{RecognitionSource::microphone, "mic"},
                                                                 {RecognitionSource::bleDevice, "ble"}};
    for (const auto& [s, raw] : sources) {
        EXPECT_EQ(toRaw(s), raw);
        EXPECT_EQ(recognitionSourceFromRaw(raw), s);
    }
    const std::pair<ASREngine, const char*> engines[] = {{ASREngine::local, "local"},
                                                         {ASREngine::doubao, "doubao"}};
    for (const auto& [e, raw] : engines) {
        EXPECT_EQ(toRaw(e), raw);
        EXPECT_EQ(asrEngineFromRaw(raw), e);
    }
    // One list serves all three readers because none of its strings is a raw name of any of the
    // enums. It includes enumerator spellings such as "completed" and "bleDevice", and "DONE"
    // shows that matching is case-sensitive.
    for (const char* unknown : {"", "processing", "completed", "DONE", "microphone", "bleDevice"}) {
        EXPECT_FALSE(processingPhaseFromRaw(unknown)) << unknown;
        EXPECT_FALSE(recognitionSourceFromRaw(unknown)) << unknown;
        EXPECT_FALSE(asrEngineFromRaw(unknown)) << unknown;
    }
}

// Sets the required fields and leaves the optional ones unset. Tests rely on that: the exact dump
// would gain keys if another field were filled in here.
RecognitionRecord minimalRecord() {
    RecognitionRecord r;
    // Upper case matters: the normalising test feeds the lower-case form and expects this spelling
    // back.
    r.id = "3F2504E0-4F89-41D3-9A0C-0305E82C3301";
    r.text = "你好";
    // 1735689600 is 20089 whole days of 86400 seconds, so the time is exactly midnight UTC and has
    // no fraction to lose in the text form.
    r.timestamp = std::chrono::system_clock::time_point(std::chrono::seconds(1735689600));  // 2025-01-01
    r.source = RecognitionSource::bleDevice;
    r.isSuccess = true;
    r.hasWavData = false;
    r.phase = ProcessingPhase::asrProcessing;
    r.asrMethod = "";
    return r;
}

TEST(RecognitionRecordJsonTest, MinimalRecordWritesOnlyRequiredKeysInOrder) {
    const auto json = toJson(minimalRecord());
    EXPECT_EQ(
        json.dump(),
        R"({"id":"3F2504E0-4F89-41D3-9A0C-0305E82C3301","text":"你好","timestamp":"2025-01-01T00:00:00Z",)"
        R"("source":"ble","isSuccess":true,"hasWavData":false,"phase":"asr","asrMethod":""})");
}

TEST(RecognitionRecordJsonTest, FullRecordRoundTripsWithKeysInFieldOrder) {
    RecognitionRecord r = minimalRecord();
    r.errorMessage = "e";
    r.sourceName = "设备麦克风 · Dialix";
    r.rawText = "raw";
    r.itnText = "itn";
    r.programmingText = "prog";
    r.finalText = "final";
    r.asrEngineName = "local";
    r.postprocessStrategy = "normal+programming";
    r.hotwordCount = 12;
    r.usedProjectHotwords = true;
    // A set false differs from an unset value, so its key must still be written.
    r.usedLearnedHotwords = false;
    r.audioId = r.id;
    r.llmText = "llm";
    r.llmMs = 345;
    r.llmModel = "m";
    r.llmError = "le";
    const auto json = toJson(r);
    std::vector<std::string> keys;
    // Keys are taken from the writer's own result, before any reparse, because nlohmann::json
    // sorts object keys by name and would hide the written order.
    for (const auto& item : json.items())
        keys.push_back(item.key());
    // Optional keys are not simply appended: errorMessage stands between isSuccess and hasWavData.
    const std::vector<std::string> expected = {"id",
                                               "text",
                                               "timestamp",
                                               "source",
                                               "isSuccess",
                                               "errorMessage",
                                               "hasWavData",
                                               "phase",
                                               "asrMethod",
                                               "sourceName",
                                               "rawText",
                                               "itnText",
                                               "programmingText",
                                               "finalText",
                                               "asrEngineName",
                                               "postprocessStrategy",
                                               "hotwordCount",
                                               "usedProjectHotwords",
                                               "usedLearnedHotwords",
                                               "audioId",
                                               "llmText",
                                               "llmMs",
                                               "llmModel",
                                               "llmError"};
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(recognitionRecordFromJson(Json::parse(json.dump())), r);
}

TEST(RecognitionRecordJsonTest, NullOptionalsReadAsAbsentAndLowerCaseIdIsNormalised) {
    // Dumping and parsing turns the writer's result into the plain Json type that the reader is
    // given, and makes it editable.
    Json j = Json::parse(toJson(minimalRecord()).dump());
    j["errorMessage"] = nullptr;
    j["hotwordCount"] = nullptr;
    j["id"] = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
    const auto r = recognitionRecordFromJson(j);
    // Must be an assertion that stops the test, since the next line dereferences the result.
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, minimalRecord());
}

TEST(RecognitionRecordJsonTest, RejectsMalformedRecords) {
    const Json good = Json::parse(toJson(minimalRecord()).dump());
    struct Case {
        const char* what;
        std::function<void(Json&)> change;
    };
    // Each entry breaks one thing. The offset case names the same instant as the base record,
    // 08:00 at +08:00 being 00:00Z, so it is refused for its form and not its value.
    const Case cases[] = {
        {"missing asrMethod", [](Json& j) { j.erase("asrMethod"); }},
        {"missing hasWavData", [](Json& j) { j.erase("hasWavData"); }},
        {"null required", [](Json& j) { j["text"] = nullptr; }},
        {"unknown phase", [](Json& j) { j["phase"] = "processing"; }},
        {"unknown source", [](Json& j) { j["source"] = "microphone"; }},
        {"fractional seconds", [](Json& j) { j["timestamp"] = "2025-01-01T00:00:00.500Z"; }},
        {"offset instead of Z", [](Json& j) { j["timestamp"] = "2025-01-01T08:00:00+08:00"; }},
        {"not a uuid", [](Json& j) { j["id"] = "abc"; }},
        {"wrong type optional", [](Json& j) { j["hotwordCount"] = "12"; }},
        {"float count", [](Json& j) { j["llmMs"] = 1.5; }},
        {"bool as string", [](Json& j) { j["isSuccess"] = "true"; }},
    };
    for (const auto& c : cases) {
        // A fresh copy for each case keeps the faults from adding up.
        Json j = good;
        c.change(j);
        EXPECT_FALSE(recognitionRecordFromJson(j)) << c.what;
        // One bad entry after a good one must fail the whole list, not just be skipped.
        EXPECT_FALSE(recognitionRecordsFromJson(Json::array({good, j}))) << c.what;
    }
    // Shows that the list reader does accept good input, so the refusals above mean something.
    // Equal ids are both kept.
    const auto list = recognitionRecordsFromJson(Json::array({good, good}));
    ASSERT_TRUE(list);
    EXPECT_EQ(list->size(), 2u);
    // A single record outside an array is not taken as a list of one.
    EXPECT_FALSE(recognitionRecordsFromJson(good));
}

}  // namespace
}  // namespace kh
