#pragma once
// The hotkey road's capture over the microphone port: records the whole utterance (returned as a
// WAV image at stop) and hands every captured buffer to the chunk callback on the capture thread.

#include "voice/manager/voice_ports.h"

#include <memory>
#include <mutex>
#include <vector>

namespace kh {

class AudioInput;

// 44-byte RIFF header + 16 kHz mono s16le PCM (the capture's own WAV image).
std::string wavImage(const std::vector<std::int16_t>& samples);

class PortVoiceCapture final : public VoiceCapture {
public:
    explicit PortVoiceCapture(AudioInput& input) : input_(input) {}
    ~PortVoiceCapture() override;

    MicPermission permission() const override;
    QCoro::Task<bool> requestPermission() override;
    std::optional<std::string> startRecording() override;
    std::string stopRecording() override;
    bool isRecording() const override;
    void setOnPCMChunk(PcmChunkHandler handler) override;

private:
    struct Shared {
        std::mutex lock;
        std::vector<std::int16_t> recorded;
        std::shared_ptr<PcmChunkHandler> handler;
    };
    AudioInput& input_;
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    bool recording_ = false;
};

}  // namespace kh
