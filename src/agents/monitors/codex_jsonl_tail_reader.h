#pragma once
// Keeps the most recent complete lines of each followed Codex rollout log (JSON lines, appended by
// the agent) and brings them up to date by reading only what was appended since the last call.
// A file replaced under its path (new device/inode) or shrunk below what was consumed is read
// afresh from its last `maxTailBytes`. A single line longer than the bound is never delivered: it
// is skipped up to its line feed (with one debug-log line) and lines flow again after it.
// Deals in bytes and the line feed only. Not thread-safe: one owner calls it.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace kh {

class CodexJSONLTailReader {
public:
    static constexpr std::int64_t kDefaultMaxTailBytes = 262'144;  // 256 KiB

    struct FileIdentity {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        bool operator==(const FileIdentity&) const = default;
    };

    struct Cursor {
        FileIdentity identity;
        std::uint64_t offset = 0;              // bytes of the file consumed; the next read starts here
        std::string completeTail;              // complete lines, each ending in '\n', oldest first
        std::string partialLine;               // bytes after the last line feed read so far (no '\n')
        bool discardingOversizedLine = false;  // skipping the rest of a line that outgrew the bound
    };

    struct Snapshot {
        std::string tail;            // every retained complete line, not only the new ones
        std::int64_t bytesRead = 0;  // bytes read from the file by this call
        bool wasReset = false;       // the cursor was built afresh from the end of the file
        bool hasNewLines = false;    // this call added at least one complete line
    };

    explicit CodexJSONLTailReader(std::int64_t maxTailBytes = kDefaultMaxTailBytes);

    // Brings the path's cursor up to date; absent when the file's attributes or contents cannot
    // be read (the cursor, if any, is then left exactly as it was).
    std::optional<Snapshot> refresh(const std::string& path);
    // Drops the cursors of every path not in `paths`.
    void retain(const std::set<std::string>& paths);

    std::int64_t maxTailBytes() const { return maxTailBytes_; }
    // For tests: where reading of a log goes on.
    const Cursor* cursor(const std::string& path) const;
    std::size_t cursorCount() const { return cursors_.size(); }

    // Building blocks, public for tests.
    static std::optional<std::string> read(const std::string& path, std::uint64_t offset,
                                           std::uint64_t count);
    // The same bytes handed over in pieces of at most 1 MiB; false when the file cannot be read.
    static bool readPieces(const std::string& path, std::uint64_t offset, std::uint64_t count,
                           const std::function<void(std::string_view)>& onPiece);
    static constexpr std::uint64_t kPieceBytes = 1u << 20;
    // Adds `data` to the cursor; true when at least one complete line was added. Sets
    // `*skippedOversized` when a line longer than `maxBytes` was dropped or began to be skipped.
    static bool append(std::string_view data, Cursor& cursor, std::int64_t maxBytes,
                       bool* skippedOversized = nullptr);
    // Drops the oldest lines so that at most `maxBytes` - 1 bytes remain, starting at a line start.
    static void trimCompleteTail(std::string& buffer, std::int64_t maxBytes);

private:
    std::int64_t maxTailBytes_;
    std::map<std::string, Cursor> cursors_;
};

}  // namespace kh
