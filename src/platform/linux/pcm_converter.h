#pragma once
// Converts interleaved device audio (any rate, any channel count, 8/16/32-bit integer or float
// samples) to 16 kHz mono signed 16-bit: channels are averaged, then the speexdsp resampler (a
// windowed-sinc filter, quality 4 of 10) converts the rate.
// The resampler keeps its state from one buffer to the next (it never sees an end of stream), so
// buffers of any size join without clicks. One converter per capture; not thread-safe.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace kh {

enum class PcmSampleFormat { uint8, int16, int32, float32 };

class PcmConverter {
public:
    static constexpr int kTargetRate = 16'000;
    static constexpr int kQuality = 4;

    // Absent (with `error` filled) when the format is unusable or the resampler cannot be made.
    static std::unique_ptr<PcmConverter> create(double inputRate, int channels, PcmSampleFormat format,
                                                std::string* error = nullptr);
    ~PcmConverter();

    // Output frames for `frames` input frames: ceil(16000 / inputRate * frames).
    static std::uint32_t outputCapacity(double inputRate, std::uint32_t frames);

    int bytesPerFrame() const { return channels_ * bytesPerSample_; }
    // Converts whole frames of `bytes` (a trailing partial frame is kept for the next call) and
    // appends the result to `out`. False (with `error`) when the resampler reports an error.
    bool convert(std::span<const std::uint8_t> bytes, std::vector<std::int16_t>& out,
                 std::string* error = nullptr);

private:
    PcmConverter(double rate, int channels, PcmSampleFormat format, int bytesPerSample, void* state);
    float sampleAt(const std::uint8_t* p) const;

    double rate_;
    int channels_;
    PcmSampleFormat format_;
    int bytesPerSample_;
    void* state_;  // SRC_STATE
    std::vector<std::uint8_t> pending_;
    std::vector<float> mono_;
    std::vector<float> resampled_;
};

}  // namespace kh
