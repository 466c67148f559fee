#include "base/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>

#include "base/dir_walk.h"

namespace kh {

namespace {

std::string errnoText(const char* what, int err) {
    return std::string(what) + ": " + std::strerror(err);
}

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

std::string bootId() {
    return trimmed(readRegularFileHead("/proc/sys/kernel/random/boot_id", 64).value_or(""));
}

std::string hostName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return "?";
    return name;
}

// The start time of a process (clock ticks after boot, field 22 of its stat); absent when gone.
std::optional<std::string> startTicks(pid_t pid) {
    const auto stat = readRegularFileHead("/proc/" + std::to_string(pid) + "/stat", 4096);
    if (!stat) return std::nullopt;
    const auto close = stat->rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(stat->substr(close + 1));
    std::string field;
    for (int i = 3; fields >> field; ++i)  // field 3 is the state
        if (i == 22) return field;
    return std::nullopt;
}

// "host=… pid=… start=… boot=…": the first line of an owner file.
std::string ownerLine() {
    return "host=" + hostName() + " pid=" + std::to_string(::getpid()) +
           " start=" + startTicks(::getpid()).value_or("?") + " boot=" + bootId();
}

std::map<std::string, std::string> ownerFields(std::string_view line) {
    std::map<std::string, std::string> fields;
    std::size_t at = 0;
    while (at < line.size()) {
        std::size_t end = line.find(' ', at);
        if (end == std::string_view::npos) end = line.size();
        const std::string_view item = line.substr(at, end - at);
        const auto eq = item.find('=');
        if (eq != std::string_view::npos)
            fields[std::string(item.substr(0, eq))] = std::string(item.substr(eq + 1));
        at = end + 1;
    }
    return fields;
}

enum class Owner { alive, gone, unknown };

// Whether the process an owner file names still runs. One of another host counts as running: it
// cannot be checked from here. One named by an unfinished line is unknown.
Owner ownerOf(std::string_view line) {
    const auto f = ownerFields(line);
    for (const char* key : {"host", "pid", "start", "boot"})
        if (!f.count(key)) return Owner::unknown;
    if (f.at("host") != hostName()) return Owner::alive;
    if (f.at("boot") != bootId()) return Owner::gone;
    char* end = nullptr;
    const long pid = std::strtol(f.at("pid").c_str(), &end, 10);
    if (!end || *end || pid <= 0) return Owner::gone;
    const auto start = startTicks(static_cast<pid_t>(pid));
    return start && *start == f.at("start") ? Owner::alive : Owner::gone;
}

bool writeAllAt(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// A stale owner file (or a link in its place) leaves: moved aside first, then removed, but only
// when what was moved is the very file judged stale; a fresh one another start made meanwhile is
// put back.
void takeOver(const std::filesystem::path& owner, const struct stat& judged) {
    const std::string aside = owner.string() + ".stale-" + std::to_string(::getpid());
    if (::rename(owner.c_str(), aside.c_str()) != 0) return;
    struct stat moved {};
    if (::lstat(aside.c_str(), &moved) == 0 &&
        (moved.st_dev != judged.st_dev || moved.st_ino != judged.st_ino))
        ::link(aside.c_str(), owner.c_str());
    ::unlink(aside.c_str());
}

// A start that has just made its owner file may not have written its line yet.
constexpr std::chrono::seconds kOwnerLineGrace{5};

}  // namespace

FileLock::FileLock(FileLock&& other) noexcept
    : fd_(other.fd_),
      state_(other.state_),
      error_(std::move(other.error_)),
      flockProblem_(std::move(other.flockProblem_)),
      ownerFile_(std::move(other.ownerFile_)),
      ownerLine_(std::move(other.ownerLine_)) {
    other.fd_ = -1;
    other.state_ = State::failed;
    other.ownerFile_.clear();
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = other.fd_;
        state_ = other.state_;
        error_ = std::move(other.error_);
        flockProblem_ = std::move(other.flockProblem_);
        ownerFile_ = std::move(other.ownerFile_);
        ownerLine_ = std::move(other.ownerLine_);
        other.fd_ = -1;
        other.state_ = State::failed;
        other.ownerFile_.clear();
    }
    return *this;
}

FileLock::~FileLock() {
    release();
}

std::filesystem::path FileLock::ownerFile(const std::filesystem::path& path) {
    std::filesystem::path owner = path;
    owner += ".owner";
    return owner;
}

FileLock FileLock::tryLock(const std::filesystem::path& path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int e = errno;
        return tryOwnerFile(path, e == ELOOP ? std::string("the lock file is a link, which is never followed")
                                             : errnoText("open lock file", e));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        return tryOwnerFile(path, "the lock file is not a regular file of this user");
    }
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int e = errno;
        ::close(fd);
        if (e == EWOULDBLOCK) {
            FileLock out;
            out.state_ = State::held;
            return out;
        }
        // ENOLCK (NFS without its lock daemon), EOPNOTSUPP, ...: the owner file stands in.
        return tryOwnerFile(path, errnoText("lock", e));
    }
    FileLock out;
    out.fd_ = fd;
    out.state_ = State::acquired;
    return out;
}

FileLock FileLock::tryOwnerFile(const std::filesystem::path& path, std::string flockProblem) {
    FileLock out;
    out.flockProblem_ = std::move(flockProblem);
    const std::filesystem::path owner = ownerFile(path);
    for (int attempt = 0; attempt < 4; ++attempt) {
        // O_EXCL never follows a link: one in the way makes this fail with EEXIST.
        const int fd =
            ::open(owner.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
        if (fd >= 0) {
            const std::string line = ownerLine();
            if (!writeAllAt(fd, line + "\n")) {
                const int e = errno;
                ::close(fd);
                ::unlink(owner.c_str());
                out.error_ = out.flockProblem_ + "; " + errnoText("write owner file", e);
                return out;
            }
            out.fd_ = fd;
            out.state_ = State::acquired;
            out.ownerFile_ = owner;
            out.ownerLine_ = line;
            return out;
        }
        const int e = errno;
        if (e == EINTR) continue;
        if (e != EEXIST) {
            out.error_ = out.flockProblem_ + "; " + errnoText("make owner file", e);
            return out;
        }
        struct stat st {};
        if (::lstat(owner.c_str(), &st) != 0) continue;  // gone meanwhile
        if (!S_ISLNK(st.st_mode)) {
            if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
                out.error_ = out.flockProblem_ + "; the owner file is not a regular file of this user";
                return out;
            }
            const auto head = readRegularFileHead(owner, 4096);
            if (!head) continue;  // replaced meanwhile
            const Owner who = ownerOf(std::string_view(*head).substr(0, head->find('\n')));
            const auto age =
                std::chrono::system_clock::now() - std::chrono::system_clock::from_time_t(st.st_mtime);
            if (who == Owner::alive || (who == Owner::unknown && age < kOwnerLineGrace)) {
                out.state_ = State::held;
                return out;
            }
        }
        takeOver(owner, st);
    }
    out.error_ = out.flockProblem_ + "; the owner file could not be taken over";
    return out;
}

bool FileLock::writeNote(std::string_view note) {
    if (fd_ < 0) return false;
    if (::ftruncate(fd_, 0) != 0) return false;
    if (ownerFile_.empty()) return writeAllAt(fd_, note);
    return writeAllAt(fd_, ownerLine_ + "\n" + std::string(note));
}

std::optional<std::string> FileLock::readNote(const std::filesystem::path& path, std::size_t maxBytes) {
    // An owner file whose holder runs is the lock; its note follows the owner line.
    if (const auto head = readRegularFileHead(ownerFile(path), maxBytes + 1024)) {
        const auto newline = head->find('\n');
        if (newline != std::string::npos &&
            ownerOf(std::string_view(*head).substr(0, newline)) == Owner::alive)
            return head->substr(newline + 1, maxBytes);
    }
    return readRegularFileHead(path, maxBytes);
}

void FileLock::release() {
    if (fd_ >= 0) {
        if (ownerFile_.empty()) {
            ::flock(fd_, LOCK_UN);
        } else {
            // Removed only while it is still ours: a start that found it stale may have replaced it.
            struct stat held {
            }, there{};
            if (::fstat(fd_, &held) == 0 && ::lstat(ownerFile_.c_str(), &there) == 0 &&
                held.st_dev == there.st_dev && held.st_ino == there.st_ino)
                ::unlink(ownerFile_.c_str());
        }
        ::close(fd_);
    }
    fd_ = -1;
    ownerFile_.clear();
}

}  // namespace kh
