#include "voice/manager/port_voice_capture.h"

#include "l10n/app_l10n.h"
#include "platform/audio_input.h"

#include <cstring>

namespace kh {

namespace {
void putLE(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}
}  // namespace

std::string wavImage(const std::vector<std::int16_t>& samples) {
    const auto dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
    std::string out;
    out.reserve(44 + dataBytes);
    out += "RIFF";
    putLE(out, 36 + dataBytes, 4);
    out += "WAVEfmt ";
    putLE(out, 16, 4);
    putLE(out, 1, 2);      // PCM
    putLE(out, 1, 2);      // mono
    putLE(out, 16000, 4);  // sample rate
    putLE(out, 32000, 4);  // byte rate
    putLE(out, 2, 2);      // block align
    putLE(out, 16, 2);     // bits per sample
    out += "data";
    putLE(out, dataBytes, 4);
    for (std::int16_t s : samples)
        putLE(out, static_cast<std::uint16_t>(s), 2);
    return out;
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
        std::lock_guard guard(shared_->lock);
        shared_->recorded.clear();
    }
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
        if (handler && *handler) (*handler)(samples);
    });
    if (!result.ok) return result.error.empty() ? AppL10n::tr("无法创建音频转换器") : result.error;
    recording_ = true;
    return std::nullopt;
}

std::string PortVoiceCapture::stopRecording() {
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
