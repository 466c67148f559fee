/*
 * Records an utterance from the microphone port while passing each buffer on to a live handler.
 * The capture callback works on a separately owned Shared block, whose lock covers the recorded
 * samples and the handler pointer.
 */
#include "voice/manager/port_voice_capture.h"

#include "l10n/app_l10n.h"
#include "platform/audio_input.h"
#include "voice/capture/pcm_audio.h"

namespace kh {

std::string wavImage(const std::vector<std::int16_t>& samples) {
    return createWav(pcmBytes(samples));
}

PortVoiceCapture::~PortVoiceCapture() {
    if (recording_) input_.stop();
}

MicPermission PortVoiceCapture::permission() const {
    return input_.permission();
}

QCoro::Task<bool> PortVoiceCapture::requestPermission() {
    return input_.requestPermission();
}

std::optional<std::string> PortVoiceCapture::startRecording() {
    {
        // Cleared before the input starts, since buffers may arrive before start returns.
        std::lock_guard guard(shared_->lock);
        shared_->recorded.clear();
    }
    // The callback holds a weak reference, so a buffer delivered after this object is gone is
    // dropped.
    std::weak_ptr<Shared> weak = shared_;
    const AudioStartResult result = input_.start(0, [weak](std::span<const std::int16_t> samples) {
        const auto shared = weak.lock();
        if (!shared) return;
        std::shared_ptr<PcmChunkHandler> handler;
        {
            std::lock_guard guard(shared->lock);
            shared->recorded.insert(shared->recorded.end(), samples.begin(), samples.end());
            handler = shared->handler;
        }
        // Called outside the lock, so a slow handler does not block the other users of Shared and
        // may itself call setOnPCMChunk. The copied pointer keeps a handler alive if it is
        // replaced during the call.
        if (handler && *handler) (*handler)(samples);
    });
    if (!result.ok) return result.error.empty() ? AppL10n::tr("无法创建音频转换器") : result.error;
    recording_ = true;
    return std::nullopt;
}

std::string PortVoiceCapture::stopRecording() {
    // The input stops before the samples are taken. The swap leaves the shared list empty and
    // keeps the WAV building outside the lock.
    if (recording_) input_.stop();
    recording_ = false;
    std::vector<std::int16_t> recorded;
    {
        std::lock_guard guard(shared_->lock);
        recorded.swap(shared_->recorded);
    }
    return wavImage(recorded);
}

bool PortVoiceCapture::isRecording() const {
    return recording_;
}

void PortVoiceCapture::setOnPCMChunk(PcmChunkHandler handler) {
    std::lock_guard guard(shared_->lock);
    shared_->handler = handler ? std::make_shared<PcmChunkHandler>(std::move(handler)) : nullptr;
}

}  // namespace kh
