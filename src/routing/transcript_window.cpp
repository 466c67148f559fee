#include "routing/transcript_window.h"

#include "base/file_read.h"
#include "base/text_utf8.h"
#include "usage/session_transcript_reader.h"

#include <algorithm>

namespace kh {

namespace {

// Up to `count` bytes at `offset`; fewer at the end of the file, none when the read fails.
std::string readBytes(const OpenedFile& file, std::uint64_t offset, std::uint64_t count) {
    return readAt(file.fd.get(), offset, static_cast<std::size_t>(count)).value_or(std::string());
}

}  // namespace

std::uint64_t transcriptFileSize(const std::filesystem::path& path) {
    const auto identity = regularFileIdentity(path, LinkPolicy::follow);
    return identity ? identity->size : 0;
}

TranscriptWindow readTranscriptWindow(const std::filesystem::path& path, std::uint64_t offset,
                                      std::uint64_t maxBytes) {
    TranscriptWindow window;
    window.nextOffset = offset;
    // Never blocks on a FIFO; the size is the one of the file that is read.
    const OpenedFile file = openRegularFile(path, LinkPolicy::follow);
    const std::uint64_t size = file.identity.size;
    if (!file.ok() || offset >= size || maxBytes == 0) return window;
    const bool midLine = offset > 0 && readBytes(file, offset - 1, 1) != "\n";
    const std::uint64_t want = std::min(size - offset, maxBytes);
    const std::string bytes = readBytes(file, offset, want);
    const bool toEnd = offset + bytes.size() >= size;
    window.reachedEnd = toEnd;

    std::size_t begin = 0;
    if (midLine) {
        const std::size_t lf = bytes.find('\n');
        if (lf == std::string::npos) {
            // The whole window lies inside one line: skip it unless the line is still being written.
            window.nextOffset = toEnd ? offset : offset + bytes.size();
            return window;
        }
        begin = lf + 1;
    }
    // Whole lines only: the next window starts after the last line feed. A window cut short drops
    // its incomplete tail; at the end of the file a line still being written is looked at, and
    // read again by the next window.
    const std::size_t lastLf = bytes.rfind('\n');
    const std::size_t complete = (lastLf == std::string::npos || lastLf < begin) ? begin : lastLf + 1;
    const std::size_t end = toEnd ? bytes.size() : complete;
    window.nextOffset = offset + complete;
    if (!toEnd && complete == begin) {
        // One line longer than the window: skip into it, the next window drops its rest.
        window.nextOffset = offset + bytes.size();
        return window;
    }
    std::size_t pos = begin;
    while (pos < end) {
        std::size_t lf = bytes.find('\n', pos);
        if (lf == std::string::npos || lf > end) lf = end;
        const std::string_view line(bytes.data() + pos, lf - pos);
        if (!line.empty() && utf8::isValid(line)) window.lines.emplace_back(line);
        pos = lf + 1;
    }
    return window;
}

std::optional<std::string> scanTranscriptPrompt(const std::filesystem::path& path, std::uint64_t& offset,
                                                int maxWindows) {
    std::optional<std::string> latest;
    for (int i = 0; i < maxWindows; ++i) {
        const TranscriptWindow window = readTranscriptWindow(path, offset);
        if (auto prompt = SessionTranscriptReader::latestPromptText(window.lines)) latest = std::move(prompt);
        const bool moved = window.nextOffset > offset;
        if (moved) offset = window.nextOffset;
        if (window.reachedEnd || !moved) break;
    }
    return latest;
}

std::optional<std::string> transcriptPromptAfter(const std::filesystem::path& path, std::uint64_t offset,
                                                 int maxWindows) {
    return scanTranscriptPrompt(path, offset, maxWindows);
}

}  // namespace kh
