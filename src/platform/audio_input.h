#pragma once
// Microphone capture converted to 16 kHz mono signed 16-bit PCM.

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace kh {

enum class MicPermission { notDetermined, denied, restricted, granted };

// Why a capture could not start (`ok` false); callers show their own text for the first two.
enum class AudioStartFailure { none, badFormat, converterFailed, noDevice, deviceFailed, permission };

struct AudioStartResult {
    bool ok = false;
    std::string error;
    AudioStartFailure failure = AudioStartFailure::none;
    // The format the device delivers, before conversion (0 when unknown).
    double hardwareSampleRate = 0;
    int hardwareChannels = 0;
};

// Called on the capture thread with each converted buffer (16 kHz, mono, host-order s16).
using PcmChunkHandler = std::function<void(std::span<const std::int16_t> samples)>;
// Called on the capture thread (at most once per start) when a running capture ends by itself:
// the device went away, the sound server stopped, or the device delivers another format than
// it announced. No chunk follows it.
using CaptureErrorHandler = std::function<void(const std::string& error)>;

class AudioInput {
public:
    static constexpr int sampleRate = 16'000;

    virtual ~AudioInput() = default;
    virtual MicPermission permission() const = 0;
    virtual QCoro::Task<bool> requestPermission() = 0;
    // Starts capturing from the input device `deviceId` (0 = the default input).
    virtual AudioStartResult start(std::uint32_t deviceId, PcmChunkHandler onChunk) = 0;
    virtual void stop() = 0;  // no chunk is delivered after stop() returns
    virtual bool isCapturing() const = 0;
    // Set before start(); kept for every later start.
    virtual void setOnError(CaptureErrorHandler onError) { (void)onError; }
};

std::unique_ptr<AudioInput> makeAudioInput();  // linux/ adapter

}  // namespace kh
