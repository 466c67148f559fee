#include "base/debug_log.h"

#include "base/app_paths.h"
#include "base/ids_time.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace kh {

namespace {

constexpr long long kRotateAboveBytes = 10'000'000;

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
    if (file.empty()) chosenPath().reset();  // the next use chooses the folder again
    else chosenPath() = file;
}

void DebugLog::log(std::string_view message) {
    try {
        std::string line;
        line.reserve(message.size() + 24);
        line += '[';
        line += iso8601(std::chrono::system_clock::now());
        line += "] ";
        line += message;
        line += '\n';
        const std::filesystem::path file = logFile();

        std::lock_guard lock(logLock());
        struct stat st {};
        if (::stat(file.c_str(), &st) == 0 && static_cast<long long>(st.st_size) > kRotateAboveBytes) {
            const std::string older = file.string() + ".1";
            ::unlink(older.c_str());
            ::rename(file.c_str(), older.c_str());
        }
        int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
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
