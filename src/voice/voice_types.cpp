/*
 * Maps three voice enums to fixed texts and back through small constant tables, with a second
 * table for the phase labels. Two templates scan a table, one in each direction, and the public
 * functions only pick the table. Stored texts and display labels are kept apart, so a label can
 * change without affecting stored records.
 */
#include "voice/voice_types.h"

#include <array>
#include <utility>

namespace kh {

namespace {

// The comparison is exact and case-sensitive, so "asr" finds its phase and "ASR" gives nullopt.
template <typename E, std::size_t N>
std::optional<E> lookup(const std::array<std::pair<E, std::string_view>, N>& table, std::string_view raw) {
    for (const auto& [value, text] : table)
        if (text == raw) return value;
    return std::nullopt;
}

// The view refers to a string literal and stays valid after the call. A value without a row gives
// an empty view, so a new enum value needs a row in each table of its type.
template <typename E, std::size_t N>
std::string_view rawOf(const std::array<std::pair<E, std::string_view>, N>& table, E value) {
    for (const auto& [v, text] : table)
        if (v == value) return text;
    return {};
}

constexpr std::array<std::pair<ASREngine, std::string_view>, 2> kEngines{{
    {ASREngine::local, "local"},
    {ASREngine::doubao, "doubao"},
}};

constexpr std::array<std::pair<RecognitionSource, std::string_view>, 2> kSources{{
    {RecognitionSource::microphone, "mic"},
    {RecognitionSource::bleDevice, "ble"},
}};

// Some texts differ from the enum names, as "done" does for completed. Changing one makes records
// that already hold the old text unreadable.
constexpr std::array<std::pair<ProcessingPhase, std::string_view>, 5> kPhases{{
    {ProcessingPhase::receiving, "receiving"},
    {ProcessingPhase::asrProcessing, "asr"},
    {ProcessingPhase::llmProcessing, "llm"},
    {ProcessingPhase::completed, "done"},
    {ProcessingPhase::failed, "failed"},
}};

constexpr std::array<std::pair<ProcessingPhase, std::string_view>, 5> kPhaseLabels{{
    {ProcessingPhase::receiving, "接收音频中..."},
    {ProcessingPhase::asrProcessing, "语音识别中..."},
    {ProcessingPhase::llmProcessing, "AI 处理中..."},
    {ProcessingPhase::completed, "完成"},
    {ProcessingPhase::failed, "失败"},
}};

}  // namespace

std::string_view toRaw(ASREngine e) {
    return rawOf(kEngines, e);
}
std::optional<ASREngine> asrEngineFromRaw(std::string_view raw) {
    return lookup(kEngines, raw);
}

std::string_view toRaw(RecognitionSource s) {
    return rawOf(kSources, s);
}
std::optional<RecognitionSource> recognitionSourceFromRaw(std::string_view raw) {
    return lookup(kSources, raw);
}

std::string_view toRaw(ProcessingPhase p) {
    return rawOf(kPhases, p);
}
std::optional<ProcessingPhase> processingPhaseFromRaw(std::string_view raw) {
    return lookup(kPhases, raw);
}
std::string_view displayNameSource(ProcessingPhase p) {
    return rawOf(kPhaseLabels, p);
}

}  // namespace kh
