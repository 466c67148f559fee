#pragma once
// Complete lines of an append-only JSON-lines file, read from a byte offset in pieces of at most
// 1 MiB. Only the line being assembled is ever held whole, and never more than a limit: a longer
// line is skipped (counted) up to its end. The bytes after the last line break (a writer still in
// the middle of a line, or a last line without a break) are handed back apart, never as a line.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kh {

// Pure: feed it bytes in any pieces, it calls back every complete line (without its "\n" and
// without a trailing "\r"), empty lines included.
class JsonlLineSplitter {
public:
    using LineFn = std::function<void(std::string_view line)>;

    explicit JsonlLineSplitter(std::size_t maxLineBytes) : maxLineBytes_(maxLineBytes) {}

    void feed(std::string_view bytes, const LineFn& onLine);
    // Bytes after the last line break so far (empty while skipping an over-long line).
    std::string_view pending() const { return pending_; }
    // The unfinished line is over the limit (its bytes are being dropped).
    bool skippingLongLine() const { return skipping_; }
    // Lines dropped because they were longer than the limit.
    std::size_t longLines() const { return longLines_; }

private:
    std::size_t maxLineBytes_;
    std::string pending_;
    bool skipping_ = false;
    std::size_t longLines_ = 0;
};

struct AppendedLines {
    bool ok = false;                        // false: a read failed (errno was set); nothing is valid
    std::uint64_t endOfLastLine = 0;        // offset just after the last line break read
    std::optional<std::string> unfinished;  // bytes after it up to `end`, when any and within the limit
    std::size_t longLines = 0;
    std::uint64_t bytesRead = 0;
};

// Reads [offset, end) of the open file `fd` in pieces of at most kUsageReadPiece bytes and calls
// `onLine` for each complete line.
inline constexpr std::size_t kUsageReadPiece = 1u << 20;
AppendedLines readAppendedLines(int fd, std::uint64_t offset, std::uint64_t end, std::size_t maxLineBytes,
                                const JsonlLineSplitter::LineFn& onLine);

}  // namespace kh
