/*
 * Plays a WAV file as if it were a live capture. Starting a capture parses the whole file into
 * memory first, so a bad file is reported before a thread exists; a worker thread then owns the
 * samples and passes them to the handler chunk by chunk. The worker and its callers share a stop
 * flag guarded by the mutex, with the condition variable waking both the pacing wait and anyone
 * waiting for the end. Reaching the end of the file marks it finished but leaves the capture
 * running until it is stopped.
 */
#include "platform/fake/wav_file_audio_input.h"

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>

namespace kh {
namespace {

// Little-endian: the bytes 80 3E 00 00 give 0x3E80, that is 16000. Going through unsigned char
// keeps bytes above 0x7F from sign-extending; the caller checks that four bytes are there.
std::uint32_t u32(const std::string& b, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}
std::uint16_t u16(const std::string& b, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                      static_cast<unsigned char>(b[at + 1]) << 8);
}

}  // namespace

WavFileAudioInput::WavFileAudioInput(std::filesystem::path wav)
    : WavFileAudioInput(std::move(wav), Options{}) {}

WavFileAudioInput::WavFileAudioInput(std::filesystem::path wav, Options options)
    : path_(std::move(wav)), options_(options) {
    // A chunk of 0 would never advance the loop in run().
    if (options_.chunkSamples == 0) options_.chunkSamples = 1600;
}

WavFileAudioInput::~WavFileAudioInput() {
    // Destroying a std::thread that is still joinable would terminate the process.
    stop();
}

std::vector<std::int16_t> WavFileAudioInput::readWav(const std::filesystem::path& wav, std::string* error,
                                                     int* sampleRate, int* channels) {
    std::ifstream in(wav, std::ios::binary);
    const std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto fail = [&](const std::string& text) {
        if (error) *error = text;
        return std::vector<std::int16_t>{};
    };
    if (error) error->clear();
    // The buffer iterators leave the stream state alone, so an empty file that did open falls
    // through to "not a WAV file".
    if (!in.good() && b.empty()) return fail("cannot read " + wav.string());
    if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0)
        return fail("not a WAV file");
    std::size_t at = 12;
    int rate = 0, ch = 0, bits = 0, fmt = 0;
    while (at + 8 <= b.size()) {
        const std::string id = b.substr(at, 4);
        const std::uint32_t size = u32(b, at + 4);
        const std::size_t body = at + 8;
        if (id == "fmt " && body + 16 <= b.size()) {
            fmt = u16(b, body);
            ch = u16(b, body + 2);
            rate = static_cast<int>(u32(b, body + 4));
            bits = u16(b, body + 14);
        } else if (id == "data") {
            // Reported before the format check, so that a refused start() can still tell what the
            // file holds.
            if (sampleRate) *sampleRate = rate;
            if (channels) *channels = ch;
            if (fmt != 1 || rate != 16000 || ch != 1 || bits != 16)
                return fail("the WAV is " + std::to_string(rate) + " Hz/" + std::to_string(ch) + " ch/" +
                            std::to_string(bits) + " bit, not 16 kHz mono 16-bit PCM");
            // The declared size is capped at the bytes present, and an odd last byte is dropped:
            // 3201 declared with 3200 left gives 1600 samples.
            const std::size_t n = std::min<std::size_t>(size, b.size() - body) / 2;
            std::vector<std::int16_t> samples(n);
            if (n) std::memcpy(samples.data(), b.data() + body, n * 2);
            return samples;
        }
        // RIFF pads chunks to an even length: a body of 5 bytes is followed by one filler byte.
        at = body + size + (size & 1);
    }
    return fail("the WAV has no data chunk");
}

AudioStartResult WavFileAudioInput::start(std::uint32_t, PcmChunkHandler onChunk) {
    stop();
    std::string error;
    int rate = 0, ch = 0;
    auto samples = readWav(path_, &error, &rate, &ch);
    if (!error.empty()) {
        // Relies on the wording of readWav()'s message; changing that prefix would turn noDevice
        // into badFormat.
        const bool unreadable = error.rfind("cannot read", 0) == 0;
        return {false, error, unreadable ? AudioStartFailure::noDevice : AudioStartFailure::badFormat,
                static_cast<double>(rate), ch};
    }
    {
        std::lock_guard lock(mutex_);
        // The stop() above left this set, and the new thread would quit before its first chunk.
        stopRequested_ = false;
    }
    finished_ = false;
    running_ = true;
    thread_ = std::thread([this, s = std::move(samples), h = std::move(onChunk)]() mutable {
        run(std::move(s), std::move(h));
    });
    return {true, {}, AudioStartFailure::none, 16000.0, 1};
}

void WavFileAudioInput::run(std::vector<std::int16_t> samples, PcmChunkHandler onChunk) {
    using namespace std::chrono;
    const auto begin = steady_clock::now();
    for (std::size_t i = 0; i < samples.size(); i += options_.chunkSamples) {
        const std::size_t n = std::min(options_.chunkSamples, samples.size() - i);
        if (options_.speed > 0) {
            // Deliver a buffer once its last sample has "happened".
            const auto due = begin + duration_cast<steady_clock::duration>(duration<double>(
                                         static_cast<double>(i + n) / 16000.0 / options_.speed));
            std::unique_lock lock(mutex_);
            if (cv_.wait_until(lock, due, [this] { return stopRequested_; })) return;
        } else {
            std::lock_guard lock(mutex_);
            if (stopRequested_) return;
        }
        {
            std::lock_guard lock(mutex_);
            if (stopRequested_) return;
        }
        // Called without the lock, so the handler may itself call stop(). The span points into
        // this thread's samples and must not be kept after run() ends.
        if (onChunk) onChunk(std::span<const std::int16_t>(samples.data() + i, n));
    }
    finished_ = true;
    cv_.notify_all();
}

bool WavFileAudioInput::waitUntilFinished(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // A stop also ends the wait, giving false if the file was cut short.
    return cv_.wait_for(lock, timeout, [this] { return finished_.load() || stopRequested_; }) && finished_;
}

void WavFileAudioInput::stop() {
    {
        std::lock_guard lock(mutex_);
        stopRequested_ = true;
    }
    cv_.notify_all();
    // From inside a chunk handler the thread ends by itself after the handler returns.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
    running_ = false;
}

}  // namespace kh
