#pragma once
// Shared vocabulary of the voice input path: the controller's state, the engine choice and one
// recognition history entry.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kh {

// The single voice-input state; only `error` carries a message.
struct VoiceInputState {
    enum class Kind { idle, recording, processing, error };

    Kind kind = Kind::idle;
    std::string message;  // set only for `error`

    static VoiceInputState idle() { return {Kind::idle, {}}; }
    static VoiceInputState recording() { return {Kind::recording, {}}; }
    static VoiceInputState processing() { return {Kind::processing, {}}; }
    static VoiceInputState error(std::string message) { return {Kind::error, std::move(message)}; }

    bool is(Kind k) const { return kind == k; }
    bool operator==(const VoiceInputState&) const = default;
};

// Recogniser choice, stored under the setting "asrEngine".
enum class ASREngine { local, doubao };
std::string_view toRaw(ASREngine e);
std::optional<ASREngine> asrEngineFromRaw(std::string_view raw);

// Where the audio of a recognition came from; stored as its raw value ("mic", "ble").
enum class RecognitionSource { microphone, bleDevice };
std::string_view toRaw(RecognitionSource s);
std::optional<RecognitionSource> recognitionSourceFromRaw(std::string_view raw);

// Processing phase of a history entry; stored as its raw value.
enum class ProcessingPhase { receiving, asrProcessing, llmProcessing, completed, failed };
std::string_view toRaw(ProcessingPhase p);
std::optional<ProcessingPhase> processingPhaseFromRaw(std::string_view raw);
// Untranslated history-tab label (the translation key).
std::string_view displayNameSource(ProcessingPhase p);

// One recognition history entry, identified by `id` (upper-case UUID text).
struct RecognitionRecord {
    std::string id;
    std::string text;
    std::chrono::system_clock::time_point timestamp{};
    RecognitionSource source = RecognitionSource::microphone;
    bool isSuccess = true;
    std::optional<std::string> errorMessage;
    bool hasWavData = false;
    ProcessingPhase phase = ProcessingPhase::receiving;
    std::string asrMethod;
    std::optional<std::string> sourceName;
    std::optional<std::string> rawText;
    std::optional<std::string> itnText;
    std::optional<std::string> programmingText;
    std::optional<std::string> finalText;
    std::optional<std::string> asrEngineName;
    std::optional<std::string> postprocessStrategy;
    std::optional<std::int64_t> hotwordCount;
    std::optional<bool> usedProjectHotwords;
    std::optional<bool> usedLearnedHotwords;
    std::optional<std::string> audioId;
    std::optional<std::string> llmText;
    std::optional<std::int64_t> llmMs;
    std::optional<std::string> llmModel;
    std::optional<std::string> llmError;

    bool operator==(const RecognitionRecord&) const = default;
};

// Name and colour of the exclusive-mode session shown as a badge on the recording overlay.
struct ExclusiveBadge {
    std::string name;
    std::string colorName;  // one of the session colour names
    bool operator==(const ExclusiveBadge&) const = default;
};

// Microphone of a device push-to-talk; stored under "micSourceMode" as 0 or 1.
enum class MicSourceMode { device = 0, system = 1 };
// The setting as the voice path reads it: only 1 means a Mac microphone.
inline MicSourceMode micSourceModeFromSetting(std::int64_t stored) {
    return stored == 1 ? MicSourceMode::system : MicSourceMode::device;
}

// One input-capable audio device of this computer.
struct AudioInputDevice {
    std::uint32_t id = 0;
    std::string uid;
    std::string name;
    bool operator==(const AudioInputDevice&) const = default;
};

// Which microphone a device push-to-talk records with, or why none can be used.
struct MicSourceResolution {
    enum class Kind { device, system, unavailable };

    Kind kind = Kind::device;
    std::uint32_t deviceID = 0;  // system
    std::string name;            // system
    std::string message;         // unavailable: user-facing text

    static MicSourceResolution useDevice() { return {}; }
    static MicSourceResolution useSystem(std::uint32_t id, std::string name) {
        return {Kind::system, id, std::move(name), {}};
    }
    static MicSourceResolution unavailable(std::string message) {
        return {Kind::unavailable, 0, {}, std::move(message)};
    }
    bool operator==(const MicSourceResolution&) const = default;
};

}  // namespace kh
