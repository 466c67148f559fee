/*
 * Turns interleaved PCM chunks into mono 16-bit samples at kTargetRate. create() checks the format
 * and sets up a Speex resampler, which the converter owns until it is destroyed. convert() puts
 * bytes left over from the last call before the new chunk, averages the channels of each whole
 * frame, resamples and appends to the caller's vector. Partial frames and the resampler's filter
 * history carry over between calls, so one converter must get one stream's chunks in order.
 */
#include "platform/linux/pcm_converter.h"

#include <speex/speex_resampler.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kh {

std::unique_ptr<PcmConverter> PcmConverter::create(double inputRate, int channels, PcmSampleFormat format,
                                                   std::string* error) {
    // The negated comparison also turns away a NaN rate, which a plain inputRate <= 0 would let
    // through.
    if (!(inputRate > 0) || channels <= 0 || channels > 64 || inputRate > 1'000'000) {
        if (error) *error = "unusable input format";
        return nullptr;
    }
    int bytes = 2;
    switch (format) {
        case PcmSampleFormat::uint8:
            bytes = 1;
            break;
        case PcmSampleFormat::int16:
            bytes = 2;
            break;
        case PcmSampleFormat::int32:
        case PcmSampleFormat::float32:
            bytes = 4;
            break;
    }
    int srcError = 0;
    const auto rate = static_cast<spx_uint32_t>(std::lround(inputRate));
    // One channel is enough, since convert() mixes down before it resamples.
    SpeexResamplerState* state = speex_resampler_init(1, rate, kTargetRate, kQuality, &srcError);
    if (!state) {
        if (error) *error = speex_resampler_strerror(srcError);
        return nullptr;
    }
    // Start with the first input sample rather than the filter's run-in.
    speex_resampler_skip_zeros(state);
    return std::unique_ptr<PcmConverter>(new PcmConverter(inputRate, channels, format, bytes, state));
}

PcmConverter::PcmConverter(double rate, int channels, PcmSampleFormat format, int bytesPerSample, void* state)
    : rate_(rate), channels_(channels), format_(format), bytesPerSample_(bytesPerSample), state_(state) {}

PcmConverter::~PcmConverter() {
    speex_resampler_destroy(static_cast<SpeexResamplerState*>(state_));
}

std::uint32_t PcmConverter::outputCapacity(double inputRate, std::uint32_t frames) {
    if (!(inputRate > 0)) return 0;
    return static_cast<std::uint32_t>(std::ceil(kTargetRate / inputRate * frames));
}

float PcmConverter::sampleAt(const std::uint8_t* p) const {
    switch (format_) {
        case PcmSampleFormat::uint8:
            // Unsigned 8-bit audio is centred on 128: 0 becomes -1.0, 128 becomes 0 and 255 about
            // 0.992.
            return (static_cast<float>(*p) - 128.0f) / 128.0f;
        case PcmSampleFormat::int16: {
            std::int16_t v;
            // Copied rather than cast, as p need not be aligned for the wider type.
            std::memcpy(&v, p, 2);
            return static_cast<float>(v) / 32768.0f;
        }
        case PcmSampleFormat::int32: {
            std::int32_t v;
            std::memcpy(&v, p, 4);
            return static_cast<float>(static_cast<double>(v) / 2147483648.0);
        }
        case PcmSampleFormat::float32: {
            float v;
            std::memcpy(&v, p, 4);
            // A NaN or infinity would spoil the frame's sum and linger in the resampler's filter
            // memory, so it counts as silence.
            return std::isfinite(v) ? v : 0.0f;
        }
    }
    return 0.0f;
}

bool PcmConverter::convert(std::span<const std::uint8_t> bytes, std::vector<std::int16_t>& out,
                           std::string* error) {
    const std::size_t frameBytes = static_cast<std::size_t>(bytesPerFrame());
    const std::uint8_t* data = bytes.data();
    std::size_t size = bytes.size();
    if (!pending_.empty()) {
        pending_.insert(pending_.end(), bytes.begin(), bytes.end());
        data = pending_.data();
        size = pending_.size();
    }
    // With stereo int16 a frame is 4 bytes, so 10 bytes give 2 frames and leave 2 bytes for the
    // next call.
    const std::size_t frames = size / frameBytes;
    mono_.resize(frames);
    const float scale = 1.0f / static_cast<float>(channels_);
    for (std::size_t f = 0; f < frames; ++f) {
        const std::uint8_t* p = data + f * frameBytes;
        float sum = 0;
        for (int c = 0; c < channels_; ++c)
            sum += sampleAt(p + c * bytesPerSample_);
        mono_[f] = sum * scale;
    }
    // Copied before pending_ changes, because data may point into it.
    std::vector<std::uint8_t> rest(data + frames * frameBytes, data + size);
    pending_.swap(rest);
    if (frames == 0) return true;

    resampled_.resize(outputCapacity(rate_, static_cast<std::uint32_t>(frames)) + 16);
    auto* st = static_cast<SpeexResamplerState*>(state_);
    const float* in = mono_.data();
    std::size_t left = frames;
    while (left > 0) {
        auto inLen = static_cast<spx_uint32_t>(left);
        auto outLen = static_cast<spx_uint32_t>(resampled_.size());
        // Both lengths go in as what is available and come back as what was consumed and written,
        // so one chunk may take several passes.
        const int rc = speex_resampler_process_float(st, 0, in, &inLen, resampled_.data(), &outLen);
        if (rc != RESAMPLER_ERR_SUCCESS) {
            if (error) *error = speex_resampler_strerror(rc);
            return false;
        }
        const std::size_t base = out.size();
        out.resize(base + outLen);
        for (spx_uint32_t i = 0; i < outLen; ++i) {
            // An input of 1.0 scales to 32768, one past the int16 maximum, hence the clamp before
            // narrowing.
            const float v = std::clamp(resampled_[i] * 32768.0f, -32768.0f, 32767.0f);
            out[base + i] = static_cast<std::int16_t>(std::lrintf(v));
        }
        in += inLen;
        left -= inLen;
        // A pass that neither consumes nor writes anything would otherwise repeat for ever.
        if (inLen == 0 && outLen == 0) break;
    }
    return true;
}

}  // namespace kh
