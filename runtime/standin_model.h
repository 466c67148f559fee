#pragma once
// The stand-in's "models": a transcript table read from the offline model folder, an energy-based
// voice activity detector and the texts it gives for audio.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace standin {

// "transcripts.tsv" in the model folder: lines "<sha256 hex of the PCM>\t<text>"; the key "*"
// matches any audio; blank lines and lines starting with "#" are ignored.
struct TranscriptTable {
    std::map<std::string, std::string> byHash;
    std::optional<std::string> any;
    static TranscriptTable load(const std::string& modelDir);
    // The text for these samples (leading and trailing zero samples are not part of the key):
    // the entry for their hash, else the "*" entry, else a placeholder naming the hash.
    std::string lookup(const std::vector<std::int16_t>& samples) const;
};

std::string sha256Hex(const std::vector<std::int16_t>& samples);
std::vector<std::int16_t> trimZeros(const std::vector<std::int16_t>& samples);

// 10 ms frames (160 samples); a frame is voiced when its RMS exceeds the threshold.
inline constexpr int kFrame = 160;
inline constexpr double kVoicedRms = 300.0;
// Silent frames after speech that end a segment (800 ms).
inline constexpr int kSegmentEndFrames = 80;
bool voiced(const std::int16_t* frame, int n);

// The pieces the online pass gives, one per chunk holding speech, in this cycle.
std::string onlinePiece(int index);

bool fileExists(const std::string& path);

}  // namespace standin
