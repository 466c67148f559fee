/*
 * Locates a session's transcript below the home folder and reads whole lines from its end or its
 * start. Location tries the path derived from the working directory, then searches every project
 * folder, and remembers a miss for a minute in a table shared by the process. Reading opens the
 * file once, takes a window of bytes, drops the line cut by the window's edge and splits the rest.
 * A missing or empty file gives an empty optional, whereas one that cannot be read throws
 * std::system_error, which callers must be ready to catch.
 */
#include "usage/transcript_files.h"

#include "base/app_paths.h"
#include "base/clock.h"
#include "base/file_read.h"
#include "base/path_ops.h"
#include "base/text_utf8.h"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <system_error>

namespace kh {

namespace fs = std::filesystem;

namespace {

std::mutex& locateLock() {
    static std::mutex m;
    return m;
}
// Shared by all threads, so it may be touched only while locateLock() is held. Being a local
// static, it is built on first use, whatever the order of static initialisation.
std::map<std::string, WallTime>& locateMissAt() {
    static std::map<std::string, WallTime> table;
    return table;
}

// Calls fn(begin, end) in UTF-16 units for each grapheme cluster; stops when fn returns false.
template <class Fn>
void forEachGrapheme(const icu::UnicodeString& text, Fn fn) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !it) {  // fall back to code points
        for (int32_t i = 0; i < text.length();) {
            // Moves by whole code points, so a surrogate pair is not split into two steps.
            const int32_t next = text.moveIndex32(i, 1);
            if (!fn(i, next)) return;
            i = next;
        }
        return;
    }
    it->setText(text);
    for (int32_t start = it->first(), end = it->next(); end != icu::BreakIterator::DONE;
         start = end, end = it->next())
        if (!fn(start, end)) return;
}

// Reads errno, so it must run directly after the failing call, before anything else can overwrite
// it.
[[noreturn]] void throwErrno(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// The transcript opened for reading, with the size and time of the very file that is read;
// nothing when no file is there or it holds nothing (empty, or a FIFO). A file that is there but
// cannot be read throws.
std::optional<OpenedFile> openTranscript(const fs::path& path) {
    OpenedFile file = openRegularFile(path, LinkPolicy::follow);
    if (file.ok()) {
        if (file.identity.size == 0) return std::nullopt;
        return file;
    }
    // ENOTDIR means that a parent in the path is not a folder, so the file cannot be there either.
    if (file.failure == OpenedFile::Failure::missing || file.errorNumber == ENOTDIR) return std::nullopt;
    // The open failed, so a second look at the path separates a file that has vanished or is empty
    // from one that exists but cannot be read. Only the latter is worth an exception.
    const PathInfo info = pathInfo(path, /*followLink=*/true);
    if (info.type == PathInfo::Type::missing) {
        if (info.errorNumber == ENOENT || info.errorNumber == ENOTDIR) return std::nullopt;
        throw std::system_error(info.errorNumber, std::generic_category(), "stat");
    }
    if (info.size == 0) return std::nullopt;
    if (file.failure == OpenedFile::Failure::notRegular)
        throw std::system_error(EINVAL, std::generic_category(), "not a regular file");
    throw std::system_error(file.errorNumber, std::generic_category(), "open");
}

// Reads up to `length` bytes from `offset`; a file that shrank meanwhile gives fewer.
std::string readWindow(const OpenedFile& file, std::uint64_t offset, std::uint64_t length) {
    std::optional<std::string> data = readAt(file.fd.get(), offset, static_cast<std::size_t>(length));
    if (!data) throwErrno("read");
    return std::move(*data);
}

std::vector<std::string> splitLines(std::string_view text) {
    std::vector<std::string> lines;
    // One invalid byte discards the whole text. Callers therefore trim to a line feed first: a
    // window can begin or end inside a multi-byte character, but a line feed is never part of one
    // in UTF-8.
    if (text.empty() || !utf8::isValid(text)) return lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        // The last line may lack a line feed; end is then the text size, and the next start lies
        // beyond it, which ends the loop. Empty lines are dropped: "a\n\nb" gives "a" and "b".
        const std::size_t end = std::min(text.find('\n', start), text.size());
        if (end > start) lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

}  // namespace

fs::path TranscriptPath::derive(const std::string& cwd, const std::string& sessionId, const fs::path& home) {
    const auto u = icu::UnicodeString::fromUTF8(cwd);
    std::string folder;
    forEachGrapheme(u, [&](int32_t start, int32_t end) {
        // Only a lone ASCII letter or digit survives; any other cluster becomes a single "-",
        // however many units it has. "/home/a_b" gives "-home-a-b", and an "e" with a combining
        // accent gives one "-". Different folders can therefore map to the same name.
        const char16_t c = u.charAt(start);
        const bool keep = end - start == 1 && c < 0x80 &&
                          ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'));
        folder += keep ? char(c) : '-';
        return true;
    });
    return home / ".claude" / "projects" / folder / (sessionId + ".jsonl");
}

fs::path TranscriptPath::derive(const std::string& cwd, const std::string& sessionId) {
    return derive(cwd, sessionId, AppPaths::home());
}

std::optional<fs::path> TranscriptPath::locate(const std::string& cwd, const std::string& sessionId,
                                               const fs::path& home, const Clock& clock) {
    const fs::path derived = derive(cwd, sessionId, home);
    std::error_code ec;
    // Checked before the table of misses, so a transcript that appears at its usual place is found
    // at once, even within the minute.
    if (fs::exists(derived, ec)) return derived;
    {
        std::lock_guard lock(locateLock());
        const auto it = locateMissAt().find(sessionId);
        // A recent miss spares the scan of all project folders, which would otherwise run on each
        // call for a session without a transcript.
        if (it != locateMissAt().end() && clock.now() - it->second < std::chrono::seconds(60))
            return std::nullopt;
    }
    // A bare session id only: one that would leave the projects folder never matches.
    const bool plainName = !sessionId.empty() && sessionId.find('/') == std::string::npos &&
                           sessionId != "." && sessionId != "..";
    if (plainName) {
        // The error code replaces exceptions: a missing projects folder simply skips the loop and
        // counts as a miss. The lock is not held during the scan, so slow disk access does not
        // block other threads.
        fs::directory_iterator it(home / ".claude" / "projects", ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            const fs::path candidate = it->path() / (sessionId + ".jsonl");
            std::error_code existsError;
            if (fs::exists(candidate, existsError)) {
                std::lock_guard lock(locateLock());
                locateMissAt().erase(sessionId);
                return candidate;
            }
        }
    }
    std::lock_guard lock(locateLock());
    // Also reached for ids that are not plain names. The new time starts another 60 seconds.
    locateMissAt()[sessionId] = clock.now();
    return std::nullopt;
}

std::optional<fs::path> TranscriptPath::locate(const std::string& cwd, const std::string& sessionId) {
    static const std::unique_ptr<Clock> clock = makeSystemClock();
    return locate(cwd, sessionId, AppPaths::home(), *clock);
}

void TranscriptPath::resetMissesForTesting() {
    std::lock_guard lock(locateLock());
    locateMissAt().clear();
}

std::optional<TranscriptTailChunk> ClaudeTranscriptTailReader::readTail(const fs::path& at,
                                                                        std::uint64_t maxBytes) {
    const auto file = openTranscript(at);
    if (!file) return std::nullopt;
    const FileIdentity& info = file->identity;
    // The minimum keeps the offset from going below zero: with a 65,536-byte limit, a file of
    // 100,000 bytes is read from offset 34,464 and a smaller one from 0.
    const std::uint64_t n = std::min(maxBytes, info.size);
    const std::uint64_t offset = info.size - n;
    std::string data = readWindow(*file, offset, n);
    std::string_view kept = data;
    // A window that starts inside the file probably begins mid-line, so everything through the
    // first line feed goes. If a single line fills the window, no lines remain, but the chunk with
    // its time and size is still returned.
    if (offset > 0) {
        const auto lf = kept.find('\n');
        kept = lf == std::string_view::npos ? std::string_view() : kept.substr(lf + 1);
    }
    return TranscriptTailChunk{splitLines(kept), info.modifiedAt, info.size, offset == 0};
}

std::optional<TranscriptTailChunk> ClaudeTranscriptTailReader::readHead(const fs::path& at,
                                                                        std::uint64_t maxBytes) {
    const auto file = openTranscript(at);
    if (!file) return std::nullopt;
    const FileIdentity& info = file->identity;
    const std::uint64_t n = std::min(maxBytes, info.size);
    const bool full = maxBytes >= info.size;
    std::string data = readWindow(*file, 0, n);
    std::string_view kept = data;
    // Mirror case of readTail(): here the end may be cut, so text after the last line feed is
    // dropped. When the whole file fits, its last line is kept even without a line feed.
    if (!full) {
        const auto lf = kept.rfind('\n');
        kept = lf == std::string_view::npos ? std::string_view() : kept.substr(0, lf + 1);
    }
    return TranscriptTailChunk{splitLines(kept), info.modifiedAt, info.size, full};
}

}  // namespace kh
