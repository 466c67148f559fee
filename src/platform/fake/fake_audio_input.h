#pragma once
// Microphone double: delivers the samples the test hands it, synchronously, in chunks of
// `chunkSamples`.

#include <algorithm>
#include <vector>

#include "platform/audio_input.h"

namespace kh {

class FakeAudioInput final : public AudioInput {
public:
    MicPermission perm = MicPermission::granted;
    MicPermission permissionAfterRequest = MicPermission::granted;
    std::string startError;  // non-empty: start() fails with it, as this kind of failure
    AudioStartFailure startFailure = AudioStartFailure::deviceFailed;
    std::size_t chunkSamples = 1600;
    std::vector<std::uint32_t> startedDevices;

    MicPermission permission() const override { return perm; }
    QCoro::Task<bool> requestPermission() override {
        if (perm == MicPermission::notDetermined) perm = permissionAfterRequest;
        co_return perm == MicPermission::granted;
    }
    AudioStartResult start(std::uint32_t deviceId, PcmChunkHandler onChunk) override {
        startedDevices.push_back(deviceId);
        if (!startError.empty()) return {false, startError, startFailure};
        if (perm != MicPermission::granted) return {false, "microphone access denied"};
        handler_ = std::move(onChunk);
        capturing_ = true;
        return {true, {}};
    }
    void stop() override {
        capturing_ = false;
        handler_ = nullptr;
    }
    bool isCapturing() const override { return capturing_; }

    // Plays samples into a running capture; returns false when not capturing.
    bool play(const std::vector<std::int16_t>& samples) {
        if (!capturing_ || !handler_) return false;
        const std::size_t step = std::max<std::size_t>(chunkSamples, 1);
        for (std::size_t i = 0; i < samples.size() && capturing_; i += step) {
            const std::size_t n = std::min(step, samples.size() - i);
            handler_(std::span<const std::int16_t>(samples.data() + i, n));
        }
        return true;
    }

private:
    bool capturing_ = false;
    PcmChunkHandler handler_;
};

}  // namespace kh
