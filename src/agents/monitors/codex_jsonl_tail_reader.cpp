/*
 * Follows growing log files by remembering, per path, how far each was read and which complete
 * lines are retained. refresh decides between reading on from the stored offset and starting
 * afresh near the end of the file; both ways pass the bytes through append, which splits them into
 * complete lines and an unfinished rest, and trimCompleteTail then bounds the result. The flag for
 * an overlong line lives in the cursor, so skipping carries on across pieces and across calls.
 */
#include "agents/monitors/codex_jsonl_tail_reader.h"

#include "base/debug_log.h"
#include "base/file_read.h"

#include <algorithm>
#include <limits>

namespace kh {
namespace {

void logOversized(const std::string& path, std::int64_t bound) {
    debugLog("[CodexMonitor] skipped a line over " + std::to_string(bound) + " bytes in " + path);
}

}  // namespace

// A zero or negative bound falls back to the default; later code casts the bound to unsigned types
// and relies on it being positive.
CodexJSONLTailReader::CodexJSONLTailReader(std::int64_t maxTailBytes)
    : maxTailBytes_(maxTailBytes > 0 ? maxTailBytes : kDefaultMaxTailBytes) {}

const CodexJSONLTailReader::Cursor* CodexJSONLTailReader::cursor(const std::string& path) const {
    auto it = cursors_.find(path);
    return it == cursors_.end() ? nullptr : &it->second;
}

std::optional<CodexJSONLTailReader::Snapshot> CodexJSONLTailReader::refresh(const std::string& path) {
    // A folder or a device is no log.
    const auto status = regularFileIdentity(path, LinkPolicy::follow);
    if (!status) return std::nullopt;
    const auto size = status->size;
    const FileIdentity identity{status->dev, status->ino};
    const auto maxBytes = static_cast<std::uint64_t>(maxTailBytes_);

    auto it = cursors_.find(path);
    // Reading on needs a known path, the same device and inode, and a size not below the offset;
    // if one of these fails, the cursor is rebuilt from the end of the file.
    if (it != cursors_.end() && it->second.identity == identity && size >= it->second.offset) {
        Cursor& cur = it->second;
        // Nothing was appended, so the retained lines are returned without opening the file.
        if (size == cur.offset) return Snapshot{cur.completeTail, 0, false, false};
        // Read and appended a piece at a time, so a log that grew by gigabytes since the last call
        // never sits in memory whole; a failed read leaves the cursor as it was.
        Cursor next = cur;
        bool added = false;
        // Shared by all pieces, so one call logs at most one line however many overlong lines it
        // meets, and logs only once the whole read has succeeded.
        bool skipped = false;
        std::int64_t total = 0;
        const bool ok = readPieces(path, cur.offset, size - cur.offset, [&](std::string_view piece) {
            // Advances by the bytes received, not by the size asked for, so after a short read the
            // next call goes on at the right byte.
            next.offset += piece.size();
            total += static_cast<std::int64_t>(piece.size());
            // append stands first because `||` would otherwise skip it once `added` is true, and
            // the piece would be lost.
            added = append(piece, next, maxTailBytes_, &skipped) || added;
        });
        if (!ok) return std::nullopt;
        if (skipped) logOversized(path, maxTailBytes_);
        cur = std::move(next);
        return Snapshot{cur.completeTail, total, false, added};
    }

    // Fresh start: a new path, a replaced file or a shrunk one.
    const std::uint64_t start = size > maxBytes ? size - maxBytes : 0;
    auto bytes = read(path, start, size - start);
    if (!bytes) return std::nullopt;
    std::string_view data = *bytes;
    Cursor fresh;
    fresh.identity = identity;
    fresh.offset = size;
    if (size > maxBytes) {
        const auto lf = data.find('\n');
        // Without a line feed in the whole window, the current line already fills the bound. Its
        // bytes are dropped and the flag makes the next append skip up to its end.
        if (lf == std::string_view::npos) {
            fresh.discardingOversizedLine = true;
            cursors_[path] = std::move(fresh);
            logOversized(path, maxTailBytes_);
            return Snapshot{{}, static_cast<std::int64_t>(bytes->size()), true, false};
        }
        data.remove_prefix(lf + 1);  // the end of a line whose start was not read
    }
    bool skipped = false;
    const bool added = append(data, fresh, maxTailBytes_, &skipped);
    if (skipped) logOversized(path, maxTailBytes_);
    // Copies the tail before `fresh` is moved into the map.
    Snapshot snap{fresh.completeTail, static_cast<std::int64_t>(data.size()), true, added};
    cursors_[path] = std::move(fresh);
    return snap;
}

// A path dropped here and followed again later starts afresh from the end of its file.
void CodexJSONLTailReader::retain(const std::set<std::string>& paths) {
    std::erase_if(cursors_, [&](const auto& entry) { return !paths.contains(entry.first); });
}

// Opens the file once and reads by position; 2.5 MiB arrives as pieces of 1, 1 and 0.5 MiB. Pieces
// handed over before a failure are not taken back, so a caller must be able to discard their
// effect, as refresh does by working on a copy of the cursor.
bool CodexJSONLTailReader::readPieces(const std::string& path, std::uint64_t offset, std::uint64_t count,
                                      const std::function<void(std::string_view)>& onPiece) {
    const auto file = openRegularFile(path, LinkPolicy::follow);
    if (!file.ok()) return false;
    count =
        std::min<std::uint64_t>(count, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
    // The file may grow while we read; never read more than asked for.
    for (std::uint64_t done = 0; done < count;) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(count - done, kPieceBytes));
        const auto piece = readAt(file.fd.get(), offset + done, want);
        if (!piece) return false;
        if (piece->empty()) break;  // end of file: fewer bytes than asked is no error
        done += piece->size();
        onPiece(*piece);
        if (piece->size() < want) break;
    }
    return true;
}

// Holds the whole range in memory, so it suits bounded ranges such as the fresh window; on failure
// the part already gathered is discarded.
std::optional<std::string> CodexJSONLTailReader::read(const std::string& path, std::uint64_t offset,
                                                      std::uint64_t count) {
    std::string out;
    if (!readPieces(path, offset, count, [&](std::string_view piece) { out.append(piece); }))
        return std::nullopt;
    return out;
}

// Works in three steps: finish skipping an overlong line, move everything up to the last line feed
// into the complete lines, keep the rest as the partial line. With partial "ab" and data "c\nde",
// the tail gains "abc\n" and the partial line becomes "de".
bool CodexJSONLTailReader::append(std::string_view data, Cursor& cursor, std::int64_t maxBytes,
                                  bool* skippedOversized) {
    if (data.empty()) return false;
    if (cursor.discardingOversizedLine) {
        const auto lf = data.find('\n');
        if (lf == std::string_view::npos) return false;
        data.remove_prefix(lf + 1);
        cursor.discardingOversizedLine = false;
        if (data.empty()) return false;
    }
    const auto bound = static_cast<std::size_t>(maxBytes);
    const auto lastLf = data.rfind('\n');
    if (lastLf != std::string_view::npos) {
        // If carried and new bytes together fit the bound, no single line can exceed it and the
        // scan is not needed.
        if (skippedOversized && cursor.partialLine.size() + lastLf + 1 > bound) {
            // Some completed line may be longer than the bound; the trim below drops it.
            std::size_t lineStart = 0;
            std::size_t carried = cursor.partialLine.size();
            while (lineStart <= lastLf) {
                // Always finds one, since `lineStart` is not past the last line feed.
                const auto lf = data.find('\n', lineStart);
                // The line feed counts as well: with bound 10, six carried bytes and "abcd\n" make
                // 11, which is too long.
                if (carried + (lf + 1 - lineStart) > bound) {
                    *skippedOversized = true;
                    break;
                }
                // Only the first line continues the carried bytes; later ones start within `data`.
                carried = 0;
                lineStart = lf + 1;
            }
        }
        cursor.completeTail += cursor.partialLine;
        cursor.completeTail.append(data.substr(0, lastLf + 1));
        // The rest is not measured here; the next call counts it as carried bytes and applies the
        // bound then.
        cursor.partialLine.assign(data.substr(lastLf + 1));
        trimCompleteTail(cursor.completeTail, maxBytes);
        return true;
    }
    // The unfinished line has outgrown the bound, so its start is released and the remainder will
    // be skipped. Complete lines already retained stay as they are.
    if (cursor.partialLine.size() + data.size() > bound) {
        cursor.partialLine.clear();
        cursor.partialLine.shrink_to_fit();
        cursor.discardingOversizedLine = true;
        if (skippedOversized) *skippedOversized = true;
    } else {
        cursor.partialLine.append(data);
    }
    return false;
}

// Looks for the first line feed within the last `maxBytes` bytes and cuts just after it. For
// "aaa\nbbb\nccc\n" and bound 10, the window starts at index 2, the line feed is at 3, and
// "bbb\nccc\n" remains. A single overlong line has its only line feed at the end, so nothing of it
// is left.
void CodexJSONLTailReader::trimCompleteTail(std::string& buffer, std::int64_t maxBytes) {
    const auto bound = static_cast<std::size_t>(maxBytes);
    if (buffer.size() <= bound) return;
    const std::size_t windowStart = buffer.size() - bound;
    const auto lf = buffer.find('\n', windowStart);
    if (lf == std::string::npos)
        buffer.clear();
    else
        buffer.erase(0, lf + 1);
}

}  // namespace kh
