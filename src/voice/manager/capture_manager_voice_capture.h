#pragma once
// The hotkey road's capture over the capture manager (AudioCaptureManager): recordings, the
// computer-microphone push-to-talk, the level and the PCM chunks as samples; the permission comes
// from the microphone port (granted when there is none).

#include "voice/manager/voice_ports.h"

namespace kh {

class AudioCaptureManager;
class AudioInput;

class CaptureManagerVoiceCapture final : public VoiceCapture {
public:
    CaptureManagerVoiceCapture(AudioCaptureManager& capture, AudioInput* permission)
        : capture_(capture), permission_(permission) {}
    MicPermission permission() const override;
    QCoro::Task<bool> requestPermission() override;
    std::optional<std::string> startRecording() override;
    std::string stopRecording() override;
    bool isRecording() const override;
    std::optional<std::string> startSystemMicPTT(std::uint32_t deviceId) override;
    std::string stopSystemMicPTT() override;
    void setOnLevel(std::function<void(float)> handler) override;
    void setOnPCMChunk(PcmChunkHandler handler) override;

private:
    AudioCaptureManager& capture_;
    AudioInput* permission_;
};

}  // namespace kh
