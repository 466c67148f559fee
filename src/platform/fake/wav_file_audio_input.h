#pragma once
// A microphone that plays a WAV file (16 kHz, mono, 16-bit PCM) into a capture, from its own
// thread, in buffers of `chunkSamples`: at the pace of real time (speed 1), N times faster
// (speed N) or as fast as it can (speed 0). After the file it delivers nothing more but stays
// capturing, as a quiet microphone would. For tests and end-to-end runs.

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/audio_input.h"

namespace kh {

class WavFileAudioInput final : public AudioInput {
public:
    struct Options {
        double speed = 1.0;               // 1 = real time, 0 = as fast as possible
        std::size_t chunkSamples = 1600;  // 100 ms
    };

    explicit WavFileAudioInput(std::filesystem::path wav);
    WavFileAudioInput(std::filesystem::path wav, Options options);
    ~WavFileAudioInput() override;

    MicPermission permission() const override { return MicPermission::granted; }
    QCoro::Task<bool> requestPermission() override { co_return true; }
    // Fails with badFormat for a file that is not 16 kHz mono 16-bit PCM, noDevice when it
    // cannot be read.
    AudioStartResult start(std::uint32_t deviceId, PcmChunkHandler onChunk) override;
    void stop() override;
    bool isCapturing() const override { return running_; }
    void setOnError(CaptureErrorHandler onError) override { onError_ = std::move(onError); }

    // True once the whole file was delivered in the current capture.
    bool finished() const { return finished_; }
    // Waits (from another thread) until the file was delivered; false on time-out.
    bool waitUntilFinished(std::chrono::milliseconds timeout);

    // Reads the samples of a 16 kHz mono 16-bit PCM WAV; empty `error` on success.
    static std::vector<std::int16_t> readWav(const std::filesystem::path& wav, std::string* error,
                                             int* sampleRate = nullptr, int* channels = nullptr);

private:
    void run(std::vector<std::int16_t> samples, PcmChunkHandler onChunk);

    std::filesystem::path path_;
    Options options_;
    CaptureErrorHandler onError_;
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<bool> finished_{false};
    std::mutex mutex_;
    std::condition_variable cv_;
    bool stopRequested_ = false;
};

}  // namespace kh
