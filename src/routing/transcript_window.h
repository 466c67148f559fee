#pragma once
// Bounded reads of an agent transcript after a remembered size: one window of at most 64 KiB per
// read, only whole lines, never a line cut inside a character. Used to find the prompt the user
// submitted after speech was written into the session.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kh {

struct TranscriptWindow {
    std::vector<std::string> lines;  // complete, non-empty, valid UTF-8 lines in file order
    std::uint64_t nextOffset = 0;    // where the next window starts
    bool reachedEnd = true;          // the window ran to the end of the file
};

inline constexpr std::uint64_t kTranscriptWindowBytes = 65536;

// The size of a regular file in bytes; 0 when it is missing, unreadable or not a regular file.
std::uint64_t transcriptFileSize(const std::filesystem::path& path);

// One window starting at `offset`. A window that starts inside a line drops that line's rest; a
// window cut short by `maxBytes` ends at its last line feed (the next window starts there), and a
// line with bytes that are not UTF-8 is left out on its own. Only regular files are read.
TranscriptWindow readTranscriptWindow(const std::filesystem::path& path, std::uint64_t offset,
                                      std::uint64_t maxBytes = kTranscriptWindowBytes);

// The latest prompt in the lines written after `offset`, read window by window up to the end of
// the file but never more than `maxWindows` windows.
std::optional<std::string> transcriptPromptAfter(const std::filesystem::path& path, std::uint64_t offset,
                                                 int maxWindows = 64);
// The same, resuming at `offset` and leaving it where the next scan goes on (a poll reads each
// line once).
std::optional<std::string> scanTranscriptPrompt(const std::filesystem::path& path, std::uint64_t& offset,
                                                int maxWindows = 64);

}  // namespace kh
