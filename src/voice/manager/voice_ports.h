#pragma once
// What the voice manager needs of its neighbours, each as a small interface: the microphone
// capture of the hotkey road, the recording overlay, the device link's audio, the recognition
// history, the local model store, the offline recogniser and the local streaming engines. The
// composition root hands in adapters over the real components; tests hand in doubles.

#include "asr/asr_types.h"
#include "platform/audio_input.h"
#include "voice/voice_types.h"

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kh {

// The microphone capture of the hotkey road (16 kHz mono s16).
class VoiceCapture {
public:
    virtual ~VoiceCapture() = default;
    virtual MicPermission permission() const = 0;
    // Asks the user; the answer may arrive later. Answers true when access was granted.
    virtual QCoro::Task<bool> requestPermission() = 0;
    // Starts recording; the error's user-facing text when it cannot start.
    virtual std::optional<std::string> startRecording() = 0;
    // Stops and returns the whole utterance as a WAV image (44-byte header + PCM).
    virtual std::string stopRecording() = 0;
    virtual bool isRecording() const = 0;
    // Replaces the chunk callback (called on the capture thread); an empty one removes it.
    virtual void setOnPCMChunk(PcmChunkHandler handler) = 0;

    // A device's push-to-talk recorded with a computer microphone: starts on that input device
    // (the error's text when it cannot), and stops with the utterance as a WAV image.
    virtual std::optional<std::string> startSystemMicPTT(std::uint32_t deviceId) {
        (void)deviceId;
        return std::string("system microphone push-to-talk is not supported");
    }
    virtual std::string stopSystemMicPTT() { return {}; }
    // Replaces the input level callback (main thread, 0 to 1); an empty one removes it.
    virtual void setOnLevel(std::function<void(float)> handler) { (void)handler; }
};

// The recording overlay (capsule or editor panel).
class VoiceOverlay {
public:
    virtual ~VoiceOverlay() = default;
    virtual int showButtonA(bool suppressBadge) = 0;  // the new capsule generation
    virtual void showProcessing(const std::string& engineLabel, std::optional<int> session) = 0;
    virtual void updateDraft(const std::string& text, std::optional<int> session) = 0;
    virtual void dismissOrRestoreEditing(std::optional<int> session) = 0;
    virtual bool isCapsuleMode() const = 0;
    virtual int capsuleGeneration() const = 0;
    virtual void setSourceLabel(const std::string& label) = 0;
    // The input level shown while recording (0 to 1); any thread may call it.
    virtual void setRecordingLevel(float level) { (void)level; }
};

// The device link's audio side.
class DeviceAudioLink {
public:
    using SampleHandler = std::function<void(std::span<const std::int16_t>)>;
    virtual ~DeviceAudioLink() = default;
    virtual bool isReceivingAudio() const = 0;
    virtual void setOnPCMChunk(SampleHandler handler) = 0;  // main thread; empty removes it
    virtual std::optional<std::string> connectedDeviceName() const = 0;
    virtual std::optional<std::string> memorizedDeviceName() const = 0;
};

// What the device link reports of a device's voice button (each handler replaces the one before;
// an empty one removes it). Called on the main thread.
struct DeviceAudioHandlers {
    std::function<void(float level)> onLevel;
    std::function<void(std::uint8_t buttonId)> onAudioStreamStarted;
    std::function<void()> onPTTStart;
    std::function<void()> onPTTStop;
    std::function<void()> onAudioStreamAborted;
    std::function<void(std::string wav)> onAudioReady;  // 44-byte header + 16 kHz mono s16
};

// The device link as the device road uses it: the audio side, the stream's facts and the
// reports back to the device.
class DeviceVoiceLink : public DeviceAudioLink {
public:
    virtual std::uint8_t audioStreamButtonId() const = 0;
    // 0 until the device reported one.
    virtual std::uint8_t deviceProtocolVersion() const = 0;
    virtual void sendASRNotification(bool success, std::uint8_t buttonId,
                                     const std::optional<std::string>& errorText) = 0;
    virtual void sendVoiceState(std::uint8_t state, const std::optional<std::string>& errorText) = 0;
    // Installs every handler of `handlers`, replacing the ones before.
    virtual void setAudioHandlers(const DeviceAudioHandlers& handlers) = 0;
};

// The recognition history, as far as this manager uses it.
class VoiceHistory {
public:
    virtual ~VoiceHistory() = default;
    virtual std::vector<RecognitionRecord> records() const = 0;  // newest first
    virtual void removeRecord(const std::string& id) = 0;
    // Keeps a recording that could not be recognised: a failed record with its audio.
    virtual void keepFailedRecording(RecognitionSource source, std::optional<std::string> sourceName,
                                     const std::string& error, const std::string& wav) = 0;
};

enum class LocalModelState { notDownloaded, downloading, verifying, ready, failed };
enum class OfflineLoadState { idle, loading, ready, failed };

// The model store of the local recognisers.
class LocalModels {
public:
    virtual ~LocalModels() = default;
    virtual LocalModelState offlineState() const = 0;
    virtual LocalModelState streamingState() const = 0;
    virtual QCoro::Task<void> checkLocalState() = 0;
    virtual QCoro::Task<void> checkStreamingLocalState() = 0;
    virtual std::optional<std::string> offlineModelDir() const = 0;        // absent: no manifest
    virtual std::optional<std::string> installedStreamingDir() const = 0;  // absent: incomplete
    virtual void setOnChanged(std::function<void()> onChanged) = 0;
};

// The offline (whole-utterance) hotword recogniser.
class OfflineRecognizer {
public:
    virtual ~OfflineRecognizer() = default;
    virtual OfflineLoadState loadState() const = 0;
    virtual QCoro::Task<void> prepare(std::vector<ASRHotword> hotwords) = 0;  // may throw
    virtual void setOnChanged(std::function<void()> onChanged) = 0;
};

// The four model folders of a local two-pass stream.
struct LocalStreamingDirs {
    std::string offline, online, vad, punc;
    bool operator==(const LocalStreamingDirs&) const = default;
};

// A local two-pass streaming engine: loads its models once, holds one hotword list.
class LocalStreamingEngine {
public:
    virtual ~LocalStreamingEngine() = default;
    virtual QCoro::Task<bool> prepare(LocalStreamingDirs dirs) = 0;
    virtual QCoro::Task<void> reloadHotwordsIfChanged(std::vector<ASRHotword> hotwords) = 0;
    virtual QCoro::Task<void> reset() = 0;
    virtual std::shared_ptr<StreamingASRSession> makeSession(const LocalStreamingDirs& dirs) = 0;
};

}  // namespace kh
