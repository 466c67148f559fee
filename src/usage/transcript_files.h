#pragma once
// Where Claude Code keeps a session's transcript, and bounded reads of its first or last bytes.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kh {

class Clock;

struct TranscriptTailChunk {
    std::vector<std::string> lines;               // complete, non-empty lines of the window, in file order
    std::chrono::system_clock::time_point mtime;  // the epoch when the file system gives none
    std::uint64_t fileSize = 0;
    bool isFullFile = false;
    bool operator==(const TranscriptTailChunk&) const = default;
};

class TranscriptPath {
public:
    // home/.claude/projects/<cwd with every character but ASCII letters and digits as "-">/<id>.jsonl
    static std::filesystem::path derive(const std::string& cwd, const std::string& sessionId,
                                        const std::filesystem::path& home);
    static std::filesystem::path derive(const std::string& cwd, const std::string& sessionId);

    // The derived file when it exists, else the first project folder holding "<id>.jsonl". A miss
    // is remembered for 60 s per session id so the folder scan does not run on every refresh.
    static std::optional<std::filesystem::path> locate(const std::string& cwd, const std::string& sessionId,
                                                       const std::filesystem::path& home, const Clock& clock);
    static std::optional<std::filesystem::path> locate(const std::string& cwd, const std::string& sessionId);

    // For tests: forget every recorded miss.
    static void resetMissesForTesting();
};

// Both return nothing for a missing or empty file and throw std::system_error when its attributes
// cannot be read, it cannot be opened, or seeking or reading fails. Never read more than maxBytes.
class ClaudeTranscriptTailReader {
public:
    static std::optional<TranscriptTailChunk> readTail(const std::filesystem::path& at,
                                                       std::uint64_t maxBytes);
    static std::optional<TranscriptTailChunk> readHead(const std::filesystem::path& at,
                                                       std::uint64_t maxBytes);
};

}  // namespace kh
