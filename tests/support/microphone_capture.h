#pragma once
// The hotkey road's capture as the program makes it (CaptureManagerVoiceCapture over
// AudioCaptureManager) on a microphone the test holds and plays into (a FakeAudioInput, say):
// recordings, the chunk callback and the computer-microphone push-to-talk all go through the
// capture manager the application uses.

#include <memory>
#include <string>

#include "platform/audio_input.h"
#include "voice/capture/audio_capture_manager.h"
#include "voice/manager/capture_manager_voice_capture.h"

namespace kh::test {

// The test's microphone handed to the capture manager, which owns the inputs it makes.
class BorrowedAudioInput final : public AudioInput {
public:
    explicit BorrowedAudioInput(AudioInput& input) : input_(input) {}
    MicPermission permission() const override { return input_.permission(); }
    QCoro::Task<bool> requestPermission() override { return input_.requestPermission(); }
    AudioStartResult start(std::uint32_t deviceId, PcmChunkHandler onChunk) override {
        return input_.start(deviceId, std::move(onChunk));
    }
    void stop() override { input_.stop(); }
    bool isCapturing() const override { return input_.isCapturing(); }
    void setOnError(CaptureErrorHandler onError) override { input_.setOnError(std::move(onError)); }

private:
    AudioInput& input_;
};

class MicrophoneCapture final : public VoiceCapture {
public:
    explicit MicrophoneCapture(AudioInput& input)
        : manager_([&input] { return std::make_unique<BorrowedAudioInput>(input); }, nullptr, true),
          capture_(manager_, &input) {}

    MicPermission permission() const override { return capture_.permission(); }
    QCoro::Task<bool> requestPermission() override { return capture_.requestPermission(); }
    std::optional<std::string> startRecording() override { return capture_.startRecording(); }
    std::string stopRecording() override { return capture_.stopRecording(); }
    bool isRecording() const override { return capture_.isRecording(); }
    std::optional<std::string> startSystemMicPTT(std::uint32_t deviceId) override {
        return capture_.startSystemMicPTT(deviceId);
    }
    std::string stopSystemMicPTT() override { return capture_.stopSystemMicPTT(); }
    void setOnLevel(std::function<void(float)> handler) override { capture_.setOnLevel(std::move(handler)); }
    void setOnPCMChunk(PcmChunkHandler handler) override { capture_.setOnPCMChunk(std::move(handler)); }

    AudioCaptureManager& manager() { return manager_; }

private:
    AudioCaptureManager manager_;
    CaptureManagerVoiceCapture capture_;
};

}  // namespace kh::test
