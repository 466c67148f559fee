#pragma once
// The pure measures of the device road: the loudness of a finished utterance (RMS and the share
// of samples loud enough to be speech), the gate that decides whether it is worth recognising,
// and the count of text units a recognised text holds for the hourly counters.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "voice/capture/pcm_audio.h"  // kWavHeaderBytes

namespace kh {

inline constexpr double kLoudnessThreshold = 320.0;  // RMS and per-sample magnitude
inline constexpr double kSpeechShare = 0.08;
inline constexpr double kStreamLowerRms = 80.0;  // with an open stream
inline constexpr std::size_t kShortCaptureBytes = 1000;

// Both read a WAV image as a 44-byte header followed by signed 16-bit little-endian samples (a
// trailing odd byte ignored); 0 when no whole sample follows the header.
double calculateRMS(std::string_view wav);
double speechSampleRatio(std::string_view wav);

struct LoudnessInput {
    double rms = 0;
    double ratio = 0;
    std::size_t wavBytes = 0;  // header included
    bool streamOpen = false;
    bool streamSawPartialText = false;
};

enum class LoudnessVerdict {
    pass,
    passDeferringToStream,  // quiet, but the open stream heard speech: its final decides
    tooQuiet,
};

// Without a stream: RMS ≥ 320 and ratio ≥ 0.08. With one, speech is (ratio ≥ 0.08 or the stream
// showed text): RMS ≥ 320 and speech passes; 80 ≤ RMS < 320, speech and at least 1,000 bytes
// defers to the stream; everything else is too quiet. Bounds are inclusive.
LoudnessVerdict loudnessGate(const LoudnessInput& in);

// Hourly counter units of a text: each ideograph U+4E00 to U+9FFF is one unit, and each run of
// letters or digits of any script (hyphens inside a run allowed) is one unit.
std::int64_t speechTextUnits(std::string_view text);

}  // namespace kh
