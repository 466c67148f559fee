#include "platform/linux/pcm_converter.h"

#include <samplerate.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kh {

std::unique_ptr<PcmConverter> PcmConverter::create(double inputRate, int channels, PcmSampleFormat format,
                                                   std::string* error) {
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
    SRC_STATE* state = src_new(SRC_SINC_FASTEST, 1, &srcError);
    if (!state) {
        if (error) *error = src_strerror(srcError);
        return nullptr;
    }
    return std::unique_ptr<PcmConverter>(new PcmConverter(inputRate, channels, format, bytes, state));
}

PcmConverter::PcmConverter(double rate, int channels, PcmSampleFormat format, int bytesPerSample, void* state)
    : rate_(rate), channels_(channels), format_(format), bytesPerSample_(bytesPerSample), state_(state) {}

PcmConverter::~PcmConverter() {
    src_delete(static_cast<SRC_STATE*>(state_));
}

std::uint32_t PcmConverter::outputCapacity(double inputRate, std::uint32_t frames) {
    if (!(inputRate > 0)) return 0;
    return static_cast<std::uint32_t>(std::ceil(kTargetRate / inputRate * frames));
}

float PcmConverter::sampleAt(const std::uint8_t* p) const {
    switch (format_) {
        case PcmSampleFormat::uint8:
            return (static_cast<float>(*p) - 128.0f) / 128.0f;
        case PcmSampleFormat::int16: {
            std::int16_t v;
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
    std::vector<std::uint8_t> rest(data + frames * frameBytes, data + size);
    pending_.swap(rest);
    if (frames == 0) return true;

    const double ratio = kTargetRate / rate_;
    resampled_.resize(outputCapacity(rate_, static_cast<std::uint32_t>(frames)) + 16);
    SRC_DATA d{};
    d.data_in = mono_.data();
    d.input_frames = static_cast<long>(frames);
    d.src_ratio = ratio;
    d.end_of_input = 0;
    while (d.input_frames > 0) {
        d.data_out = resampled_.data();
        d.output_frames = static_cast<long>(resampled_.size());
        const int rc = src_process(static_cast<SRC_STATE*>(state_), &d);
        if (rc != 0) {
            if (error) *error = src_strerror(rc);
            return false;
        }
        const std::size_t base = out.size();
        out.resize(base + static_cast<std::size_t>(d.output_frames_gen));
        for (long i = 0; i < d.output_frames_gen; ++i) {
            const float v =
                std::clamp(resampled_[static_cast<std::size_t>(i)] * 32768.0f, -32768.0f, 32767.0f);
            out[base + static_cast<std::size_t>(i)] = static_cast<std::int16_t>(std::lrintf(v));
        }
        d.data_in += d.input_frames_used;
        d.input_frames -= d.input_frames_used;
        if (d.input_frames_used == 0 && d.output_frames_gen == 0) break;
    }
    return true;
}

}  // namespace kh
