#pragma once
// Microphone capture for the voice road: the hotkey/menu recording and the system-microphone
// push-to-talk with its 400 ms pre-roll. Each capture runs on the audio input's own thread and
// delivers 16 kHz mono s16le bytes to `onPCMChunk` as they arrive; the whole utterance comes
// back at stop as a WAV image. Lives on the main thread; every method but the callbacks' bodies
// is called there.
//
// Devices: the chosen device is opened directly by the audio input; the system's default input
// is never changed.

#include <QObject>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/audio_devices.h"
#include "platform/audio_input.h"
#include "voice/capture/preroll_ring.h"
#include "voice/voice_types.h"

namespace kh {

// The result of a start: ok, or the user-facing text of the failure.
struct CaptureStartResult {
    bool ok = false;
    std::string error;
};

class AudioCaptureManager : public QObject {
    Q_OBJECT
public:
    using AudioInputFactory = std::function<std::unique_ptr<AudioInput>()>;
    using ChunkCallback = std::function<void(std::string_view pcm)>;
    using LevelCallback = std::function<void(float level)>;

    // `inputs` makes one capture engine (called for the recording engine and for each pre-roll
    // arming); `devices` may be null (no device list). `headless` skips arming the pre-roll.
    AudioCaptureManager(AudioInputFactory inputs, std::unique_ptr<AudioDevices> devices,
                        bool headless = false, QObject* parent = nullptr);
    ~AudioCaptureManager() override;

    // --- Recording (hotkey and menu) ---
    CaptureStartResult startRecording();
    // Everything captured since the last startRecording as a WAV image; a second stop without a
    // new start returns the same image.
    std::string stopRecording();
    bool isRecording() const { return isRecording_; }
    // Set when the running capture ended by itself (device gone, format changed); cleared by the
    // next start. The image returned by stop then holds what was captured until the failure.
    const std::string& captureError() const { return captureError_; }

    // Installed and cleared on the main thread; safe against a concurrent call from the capture
    // thread. The chunk callback runs on the capture thread; the level callback on the main thread.
    void setOnPCMChunk(ChunkCallback callback);
    void setOnLevel(LevelCallback callback);

    // --- Devices ---
    const std::vector<AudioInputDevice>& inputDevices() const { return inputDevices_; }
    std::uint32_t selectedDeviceID() const { return selectedDeviceID_; }
    std::optional<std::uint32_t> systemDefaultInputID() const;
    void refreshInputDevices();
    // Chooses the device the next recording opens; ignored while recording.
    void selectDevice(std::uint32_t id);

    // --- System-microphone push-to-talk ---
    void armPreroll(std::optional<std::uint32_t> deviceId);
    void disarmPreroll();
    bool isPrerollArmed() const { return prerollInput_ != nullptr; }
    CaptureStartResult startSystemMicPTT(std::optional<std::uint32_t> deviceId);
    std::string stopSystemMicPTT();

signals:
    void isRecordingChanged(bool recording);
    void inputDevicesChanged();
    void selectedDeviceIDChanged(std::uint32_t id);
    // A running capture failed; `message` is the log text of the cause.
    void captureFailed(const QString& message);

private:
    void onRecordingChunk(std::span<const std::int16_t> samples);
    void onPrerollChunk(std::span<const std::int16_t> samples);
    void deliver(const std::string& chunk);
    void postRecording(bool recording);
    void onCaptureError(const std::string& error, bool preroll);
    std::string failureText(const AudioStartResult& r, std::uint32_t device) const;

    AudioInputFactory inputs_;
    std::unique_ptr<AudioDevices> devices_;
    bool headless_;

    std::unique_ptr<AudioInput> recordInput_;
    bool recordRunning_ = false;
    bool isRecording_ = false;
    std::string captureError_;
    std::vector<AudioInputDevice> inputDevices_;
    std::uint32_t selectedDeviceID_ = 0;
    bool deviceChosen_ = false;  // selectDevice was called: open that device, else the default

    std::mutex pcmLock_;
    std::string pcmData_;

    std::mutex callbackLock_;
    std::shared_ptr<const ChunkCallback> onPCMChunk_;
    std::shared_ptr<const LevelCallback> onLevel_;

    // Push-to-talk.
    std::unique_ptr<AudioInput> prerollInput_;
    std::optional<std::uint32_t> pttDeviceID_;
    bool pttDeviceKnown_ = false;
    std::mutex pttLock_;
    PrerollRing prerollRing_;
    std::string pttPCM_;
    bool pttCapturing_ = false;
    std::atomic<std::int64_t> pttTapFrames_{0};
};

}  // namespace kh
