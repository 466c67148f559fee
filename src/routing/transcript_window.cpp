#include "routing/transcript_window.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/text_utf8.h"
#include "usage/session_transcript_reader.h"

namespace kh {

namespace {

// A read-only descriptor of a regular file, closed at scope end; never blocks on a FIFO.
class RegularFile {
public:
    explicit RegularFile(const std::filesystem::path& path) {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        struct stat st {};
        if (fd_ >= 0 && (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))) close();
        if (fd_ >= 0) size_ = static_cast<std::uint64_t>(st.st_size);
    }
    ~RegularFile() { close(); }
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    bool ok() const { return fd_ >= 0; }
    std::uint64_t size() const { return size_; }
    // Reads up to `count` bytes at `offset`; fewer at the end of the file or on an error.
    std::string read(std::uint64_t offset, std::uint64_t count) const {
        std::string out(count, '\0');
        std::size_t got = 0;
        while (got < count) {
            const ssize_t n = ::pread(fd_, out.data() + got, count - got, static_cast<off_t>(offset + got));
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        out.resize(got);
        return out;
    }

private:
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

}  // namespace

std::uint64_t transcriptFileSize(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

TranscriptWindow readTranscriptWindow(const std::filesystem::path& path, std::uint64_t offset,
                                      std::uint64_t maxBytes) {
    TranscriptWindow window;
    window.nextOffset = offset;
    RegularFile file(path);
    if (!file.ok() || offset >= file.size() || maxBytes == 0) return window;
    const bool midLine = offset > 0 && file.read(offset - 1, 1) != "\n";
    const std::uint64_t want = std::min(file.size() - offset, maxBytes);
    const std::string bytes = file.read(offset, want);
    const bool toEnd = offset + bytes.size() >= file.size();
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
