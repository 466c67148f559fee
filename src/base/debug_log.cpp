#include "base/debug_log.h"

#include "base/app_paths.h"
#include "base/ids_time.h"
#include "base/text_utf8.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kh {

namespace {

constexpr long long kRotateAboveBytes = 10'000'000;
// One line never grows beyond this, so a huge message cannot push the whole log out by rotation.
constexpr std::size_t kMaxLineBytes = 4096;
constexpr std::string_view kCutMark = "\xE2\x80\xA6 (cut)";

// The message as one line of at most `room` bytes: control characters escaped, and when it does
// not fit, cut before a whole character or escape with room left for the mark.
std::string oneLine(std::string_view message, std::size_t room, bool& cut) {
    std::string line = utf8::escapeControls(message, room, cut);
    if (cut) line = utf8::escapeControls(message, room > kCutMark.size() ? room - kCutMark.size() : 0, cut);
    return line;
}

// Opens the log for appending: never through a symbolic link, never a FIFO or device, and a file
// of ours is private (0600) whatever mode it was given earlier.
int openLog(const std::filesystem::path& file) {
    int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    if (st.st_uid == ::geteuid() && (st.st_mode & 07777) != 0600) ::fchmod(fd, 0600);
    return fd;
}

std::mutex& pathMutex() {
    static std::mutex m;
    return m;
}
std::optional<std::filesystem::path>& chosenPath() {
    static std::optional<std::filesystem::path> p;
    return p;
}

std::filesystem::path choosePath() {
    std::filesystem::path folder = AppPaths::debugLogFolder();
    if (folder == AppPaths::stateDir()) AppPaths::ensureDir(folder);  // failure shows up as lost lines
    return folder / "kestrelia.log";
}

}  // namespace

std::filesystem::path DebugLog::logFile() {
    std::lock_guard lock(pathMutex());
    auto& p = chosenPath();
    if (!p) p = choosePath();
    return *p;
}

void DebugLog::overridePathForTesting(const std::filesystem::path& file) {
    std::lock_guard lock(pathMutex());
    if (file.empty())
        chosenPath().reset();  // the next use chooses the folder again
    else
        chosenPath() = file;
}

namespace {

// The writer: lines wait in `queue` (in the order of the calls) and one thread of its own appends
// them, so a disk that does not answer never holds up the caller. Never destroyed (lines may be
// logged until the process ends); what waits is written at exit. While the disk does not answer,
// at most kMaxQueuedBytes wait; lines beyond are counted and the count is logged afterwards.
constexpr std::size_t kMaxQueuedBytes = 8u << 20;

void writeAllTo(int fd, const std::string& text) {
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        p += static_cast<std::size_t>(n);
        left -= static_cast<std::size_t>(n);
    }
}

// Appends `lines` (each ending in a line feed) in order; before each line a file above the limit
// is moved to ".1", as if each line had been appended on its own.
void appendLines(const std::filesystem::path& file, const std::vector<std::string>& lines) {
    std::size_t i = 0;
    while (i < lines.size()) {
        struct stat st {};
        if (::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            static_cast<long long>(st.st_size) > kRotateAboveBytes) {
            const std::string older = file.string() + ".1";
            ::unlink(older.c_str());
            ::rename(file.c_str(), older.c_str());
        }
        int fd = openLog(file);
        if (fd < 0) return;
        struct stat opened {};
        long long size = ::fstat(fd, &opened) == 0 ? static_cast<long long>(opened.st_size) : 0;
        std::string text;
        // Lines up to the one that takes the file past the limit go out in one write.
        for (; i < lines.size() && size <= kRotateAboveBytes; ++i) {
            text += lines[i];
            size += static_cast<long long>(lines[i].size());
        }
        writeAllTo(fd, text);
        ::close(fd);
    }
}

struct LogWriter;
LogWriter& writer();

struct LogWriter {
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;
    std::deque<std::pair<std::filesystem::path, std::string>> queue;
    std::size_t queuedBytes = 0;
    std::size_t dropped = 0;
    bool writing = false;
    bool started = false;
    bool forkedChild = false;  // a child of fork(): no writer thread here, lines go out at once

    void push(std::filesystem::path file, std::string line) {
        std::unique_lock lock(mutex);
        if (forkedChild) {
            lock.unlock();
            appendLines(file, {std::move(line)});
            return;
        }
        if (queuedBytes + line.size() > kMaxQueuedBytes) {
            ++dropped;
            return;
        }
        if (!started && !startWriter()) {
            // No thread could be made (out of descriptors or memory): this line goes out at once,
            // and the next one tries again.
            lock.unlock();
            appendLines(file, {std::move(line)});
            return;
        }
        queuedBytes += line.size();
        queue.emplace_back(std::move(file), std::move(line));
        wake.notify_one();
    }

    // Starts the writer thread (the lock held); false when none could be made.
    bool startWriter() {
        pthread_attr_t attr;
        if (::pthread_attr_init(&attr) != 0) return false;
        ::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        pthread_t thread;
        const int rc = ::pthread_create(
            &thread, &attr,
            [](void*) -> void* {
                writer().run();
                return nullptr;
            },
            nullptr);
        ::pthread_attr_destroy(&attr);
        if (rc != 0) return false;
        started = true;
        static bool registered = false;
        if (!registered) {
            registered = true;
            std::atexit([] { DebugLog::flush(std::chrono::seconds(2)); });
            // The lock is consistent in a child of fork(), which writes its own lines itself.
            ::pthread_atfork([] { writer().mutex.lock(); }, [] { writer().mutex.unlock(); },
                             [] {
                                 LogWriter& w = writer();
                                 w.forkedChild = true;
                                 w.queue.clear();
                                 w.queuedBytes = 0;
                                 w.mutex.unlock();
                             });
        }
        return true;
    }

    void run() {
        ::pthread_setname_np(::pthread_self(), "DebugLog");
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return !queue.empty(); });
            auto batch = std::exchange(queue, {});
            queuedBytes = 0;
            const std::size_t lost = std::exchange(dropped, 0);
            writing = true;
            lock.unlock();
            // Consecutive lines for one file go out together.
            std::size_t i = 0;
            while (i < batch.size()) {
                std::vector<std::string> lines;
                const std::filesystem::path& file = batch[i].first;
                for (; i < batch.size() && batch[i].first == file; ++i)
                    lines.push_back(std::move(batch[i].second));
                appendLines(file, lines);
            }
            if (lost > 0 && !batch.empty())
                appendLines(batch.back().first,
                            {"[" + iso8601(std::chrono::system_clock::now()) + "] [DebugLog] " +
                             std::to_string(lost) + " lines were lost while the disk did not take them\n"});
            lock.lock();
            writing = false;
            idle.notify_all();
        }
    }

    bool flush(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex);
        if (forkedChild) return true;
        return idle.wait_for(lock, timeout, [this] { return queue.empty() && !writing; });
    }
};

LogWriter& writer() {
    static LogWriter* w = new LogWriter;  // never destroyed: lines may come until the process ends
    return *w;
}

}  // namespace

void DebugLog::log(std::string_view message) {
    try {
        std::string line;
        line += '[';
        line += iso8601(std::chrono::system_clock::now());
        line += "] ";
        bool cut = false;
        line += oneLine(message, kMaxLineBytes - line.size() - 1, cut);
        if (cut) line += kCutMark;
        line += '\n';
        writer().push(logFile(), std::move(line));
    } catch (...) {
        // The log never fails towards its caller.
    }
}

bool DebugLog::flush(std::chrono::milliseconds timeout) {
    try {
        return writer().flush(timeout);
    } catch (...) {
        return false;
    }
}

}  // namespace kh
