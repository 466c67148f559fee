/*
 * Carries the voice manager's capture calls over to AudioCaptureManager and the microphone port,
 * owning neither, so both must outlive this object. Start results become an optional error in
 * which nullopt means success, and raw PCM bytes become 16-bit samples before the handler sees
 * them.
 */
#include "voice/manager/capture_manager_voice_capture.h"

#include "platform/audio_input.h"
#include "voice/capture/audio_capture_manager.h"

#include <cstdint>
#include <vector>

namespace kh {

MicPermission CaptureManagerVoiceCapture::permission() const {
    return permission_ ? permission_->permission() : MicPermission::granted;
}

QCoro::Task<bool> CaptureManagerVoiceCapture::requestPermission() {
    if (!permission_) co_return true;
    const bool granted = co_await permission_->requestPermission();
    co_return granted;
}

std::optional<std::string> CaptureManagerVoiceCapture::startRecording() {
    const CaptureStartResult r = capture_.startRecording();
    if (r.ok) return std::nullopt;
    return r.error;
}

std::string CaptureManagerVoiceCapture::stopRecording() {
    return capture_.stopRecording();
}

bool CaptureManagerVoiceCapture::isRecording() const {
    return capture_.isRecording();
}

std::optional<std::string> CaptureManagerVoiceCapture::startSystemMicPTT(std::uint32_t deviceId) {
    const CaptureStartResult r = capture_.startSystemMicPTT(deviceId);
    if (r.ok) return std::nullopt;
    return r.error.empty() ? std::string("capture failed") : r.error;
}

std::string CaptureManagerVoiceCapture::stopSystemMicPTT() {
    return capture_.stopSystemMicPTT();
}

void CaptureManagerVoiceCapture::setOnLevel(std::function<void(float)> handler) {
    capture_.setOnLevel(std::move(handler));
}

void CaptureManagerVoiceCapture::setOnPCMChunk(PcmChunkHandler handler) {
    // An empty handler has to clear the callback: wrapped in the lambda below it would look set
    // and throw std::bad_function_call on the first chunk.
    if (!handler) {
        capture_.setOnPCMChunk(nullptr);
        return;
    }
    capture_.setOnPCMChunk([handler = std::move(handler)](std::string_view pcm) {
        // Halving drops a trailing odd byte: 5 bytes give 2 samples.
        std::vector<std::int16_t> samples(pcm.size() / 2);
        for (std::size_t i = 0; i < samples.size(); ++i) {
            // Where char is signed, a low byte such as 0x80 would otherwise spread ones over the
            // high byte. Bytes 0x34 0x12 give 0x1234, or 4660.
            const auto lo = static_cast<unsigned char>(pcm[2 * i]);
            const auto hi = static_cast<unsigned char>(pcm[2 * i + 1]);
            samples[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8)));
        }
        handler(samples);
    });
}

}  // namespace kh
