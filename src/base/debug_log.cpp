#include "base/debug_log.h"

#include "base/app_paths.h"
#include "base/ids_time.h"
#include "base/text_utf8.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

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
std::mutex& logLock() {
    static std::mutex m;
    return m;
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
        const std::filesystem::path file = logFile();

        std::lock_guard lock(logLock());
        struct stat st {};
        if (::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            static_cast<long long>(st.st_size) > kRotateAboveBytes) {
            const std::string older = file.string() + ".1";
            ::unlink(older.c_str());
            ::rename(file.c_str(), older.c_str());
        }
        int fd = openLog(file);
        if (fd < 0) return;
        const char* p = line.data();
        std::size_t left = line.size();
        while (left > 0) {
            ssize_t n = ::write(fd, p, left);
            if (n < 0) {
                if (errno == EINTR) continue;
                break;
            }
            p += n;
            left -= static_cast<std::size_t>(n);
        }
        ::close(fd);
    } catch (...) {
        // The log never fails towards its caller.
    }
}

}  // namespace kh
