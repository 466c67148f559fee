#pragma once
// The app-wide debug log: one line per call, "[<UTC ISO 8601>] <message>\n", appended under one
// process-wide lock to kestrelia.log; a file above 10,000,000 bytes is first moved to ".1".
// Never fails towards the caller, and never waits for the disk: the lines are appended in the
// order of the calls by a thread of the log's own (a disk that does not answer holds up no
// caller); flush() waits for them, and what waits is written at exit. Callers put their own "[Tag] " at the
// front of the message. Control characters in the message are escaped ("\n", "\x1b", see
// utf8::escapeControls), so whatever a device, a file or a peer put into it, one call writes exactly one
// line. A line is at most 4 KiB (a longer message is cut at a character boundary and marked "… (cut)"). The
// file is private (0600, fixed on every open when it is ours); a log path that is a symbolic link, a FIFO or
// a device is refused, and its lines are lost.

#include <chrono>
#include <filesystem>
#include <string_view>

namespace kh {

class DebugLog {
public:
    static void log(std::string_view message);
    // Waits until every line logged before the call is in the file, at most `timeout`; false
    // when the time ran out.
    static bool flush(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // The log file path, fixed on first use for the life of the process.
    static std::filesystem::path logFile();
    // For tests: point the log somewhere else (also resets the one-time folder choice); an empty
    // path makes the next use choose the folder again from the current HOME.
    static void overridePathForTesting(const std::filesystem::path& file);
};

// Short alias used across the code base.
inline void debugLog(std::string_view message) {
    DebugLog::log(message);
}

}  // namespace kh
