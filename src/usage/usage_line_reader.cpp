/*
 * Turns a byte range of a growing file into complete lines. readAppendedLines reads the range
 * piece by piece and feeds one JsonlLineSplitter, which joins a line cut across pieces before
 * calling back. Progress is kept as the offset after the last line break, so a later read starting
 * there sees an unfinished tail again from its first byte.
 */
#include "usage/usage_line_reader.h"

#include "base/file_read.h"

#include <algorithm>

namespace kh {

namespace {

std::string_view withoutCarriageReturn(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

}  // namespace

void JsonlLineSplitter::feed(std::string_view bytes, const LineFn& onLine) {
    while (!bytes.empty()) {
        const std::size_t nl = bytes.find('\n');
        const std::string_view piece = bytes.substr(0, nl);
        if (skipping_) {
            if (nl == std::string_view::npos) return;
            skipping_ = false;
            bytes.remove_prefix(nl + 1);
            continue;
        }
        // The length is checked before anything is appended, and a "\r" counts towards it. With a
        // limit of 10, 8 pending bytes plus a piece of 3 drop the line, while a line of exactly 10
        // is kept.
        if (pending_.size() + piece.size() > maxLineBytes_) {
            pending_.clear();
            pending_.shrink_to_fit();
            ++longLines_;
            if (nl == std::string_view::npos) {
                skipping_ = true;
                return;
            }
            bytes.remove_prefix(nl + 1);
            continue;
        }
        if (nl == std::string_view::npos) {
            pending_.append(piece);
            return;
        }
        // A line wholly inside this piece is passed as a view without a copy, so the view holds
        // only during the callback.
        if (pending_.empty()) {
            onLine(withoutCarriageReturn(piece));
        } else {
            pending_.append(piece);
            onLine(withoutCarriageReturn(pending_));
            pending_.clear();
            if (pending_.capacity() > (1u << 20)) pending_.shrink_to_fit();
        }
        bytes.remove_prefix(nl + 1);
    }
}

AppendedLines readAppendedLines(int fd, std::uint64_t offset, std::uint64_t end, std::size_t maxLineBytes,
                                const JsonlLineSplitter::LineFn& onLine) {
    AppendedLines out;
    JsonlLineSplitter splitter(maxLineBytes);
    std::uint64_t at = offset;
    out.endOfLastLine = offset;
    while (at < end) {
        const std::size_t want = std::size_t(std::min<std::uint64_t>(kUsageReadPiece, end - at));
        const auto piece = readAt(fd, at, want);
        // Lines from earlier pieces have already been called back here; `ok` stays false to tell
        // the caller to discard them.
        if (!piece) return out;
        if (piece->empty()) break;  // the file shrank meanwhile
        std::string_view bytes = *piece;
        // Where the last line break of this piece ends, so the offset after it is known exactly.
        const std::size_t lastBreak = bytes.rfind('\n');
        splitter.feed(bytes, onLine);
        // With `at` 100 and the last break at index 9, the new offset is 110. A break that ends a
        // skipped line counts too.
        if (lastBreak != std::string_view::npos) out.endOfLastLine = at + lastBreak + 1;
        at += piece->size();
        out.bytesRead += piece->size();
    }
    if (!splitter.skippingLongLine() && !splitter.pending().empty())
        out.unfinished = std::string(splitter.pending());
    out.longLines = splitter.longLines();
    out.ok = true;
    return out;
}

}  // namespace kh
