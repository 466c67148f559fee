#include "base/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "base/dir_walk.h"
#include "base/ids_time.h"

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

// "host=… pid=… start=… boot=… id=…": the first line of an owner file. The id, new for each lock
// taken, tells this holder's file apart from any other, even one at the same inode.
std::string ownerLine() {
    return "host=" + hostName() + " pid=" + std::to_string(::getpid()) +
           " start=" + startTicks(::getpid()).value_or("?") + " boot=" + bootId() + " id=" + makeUuid();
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

enum class Owner { alive, gone };

// Whether the process an owner line names still runs. One of another host counts as running: it
// cannot be checked from here. A line without its fields names nobody: owner files appear with
// their whole line, so this is a file that was never one of ours, or one cut short by a crash.
Owner ownerOf(std::string_view line) {
    const auto f = ownerFields(line);
    for (const char* key : {"host", "pid", "start", "boot"})
        if (!f.count(key)) return Owner::gone;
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

std::string firstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

// What names the holder of the entry at `path`, compared whole before the entry is removed: a
// regular file's first line, or a link's target; absent when it is gone or is neither.
std::optional<std::string> identityAt(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    if (S_ISLNK(st.st_mode)) {
        char target[4096];
        const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
        if (n < 0) return std::nullopt;
        return "link " + std::string(target, static_cast<std::size_t>(n));
    }
    if (!S_ISREG(st.st_mode)) return std::nullopt;
    const auto head = readRegularFileHead(path, 4096);
    if (!head) return std::nullopt;
    return firstLine(*head);
}

// Puts a new file holding `text` at `path`, only where nothing is: the text is written to a file
// of a name of its own first, which is then linked in place, so the file never appears without
// its whole text. The file's descriptor (read and write) on success; -1 with errno (EEXIST when
// something is there) otherwise.
int placeNewFile(const std::string& path, std::string_view text) {
    const std::string fresh = path + ".new-" + makeUuid();
    int fd;
    do {
        fd = ::open(fresh.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    int rc = writeAllAt(fd, text) ? ::link(fresh.c_str(), path.c_str()) : -1;
    const int e = errno;
    ::unlink(fresh.c_str());
    if (rc != 0) {
        ::close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

// Removes the entry at `path` only when it is still the one named by `judged`: moved aside first
// (so that nothing else is removed by name), compared whole, and put back when it is another one.
bool removeIfStill(const std::string& path, const std::string& judged) {
    const std::string aside = path + ".aside-" + makeUuid();
    if (::rename(path.c_str(), aside.c_str()) != 0) return false;
    const bool same = identityAt(aside) == judged;
    if (!same) ::link(aside.c_str(), path.c_str());
    ::unlink(aside.c_str());
    return same;
}

// A stale owner file (or a link in its place) leaves. Of the starts that found it stale, only the
// one that makes the claim named after what it found removes it: a start that found it earlier
// and comes late finds another entry there, or another claim, and leaves that alone. A claim left
// by a start that died while it held one is removed the same way.
void takeOver(const std::string& owner, const std::string& judged) {
    char name[17];
    std::snprintf(name, sizeof name, "%016zx", std::hash<std::string>{}(judged));
    const std::string claim = owner + ".takeover-" + name;
    const std::string claimLine = ownerLine();
    const int fd = placeNewFile(claim, claimLine + "\n");
    if (fd < 0) {
        if (errno != EEXIST) return;
        if (const auto claimer = identityAt(claim); claimer && ownerOf(*claimer) == Owner::gone)
            removeIfStill(claim, *claimer);
        return;
    }
    ::close(fd);
    if (identityAt(owner) == judged) removeIfStill(owner, judged);
    removeIfStill(claim, claimLine);
}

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
    const std::string owner = ownerFile(path).string();
    for (int attempt = 0; attempt < 8; ++attempt) {
        const std::string line = ownerLine();
        const int fd = placeNewFile(owner, line + "\n");
        if (fd >= 0) {
            out.fd_ = fd;
            out.state_ = State::acquired;
            out.ownerFile_ = owner;
            out.ownerLine_ = line;
            return out;
        }
        const int e = errno;
        if (e != EEXIST) {
            out.error_ = out.flockProblem_ + "; " + errnoText("make owner file", e);
            return out;
        }
        struct stat st {};
        if (::lstat(owner.c_str(), &st) != 0) continue;  // gone meanwhile
        if (!S_ISLNK(st.st_mode) && (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid())) {
            out.error_ = out.flockProblem_ + "; the owner file is not a regular file of this user";
            return out;
        }
        const auto judged = identityAt(owner);
        if (!judged) continue;  // replaced meanwhile
        if (!S_ISLNK(st.st_mode) && ownerOf(*judged) == Owner::alive) {
            out.state_ = State::held;
            return out;
        }
        takeOver(owner, *judged);
        // Another start may be in the middle of its own take-over: it is given a moment.
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5 * attempt));
    }
    // Others kept taking the file over: one of them holds it now.
    out.state_ = State::held;
    return out;
}

bool FileLock::writeNote(std::string_view note) {
    if (fd_ < 0) return false;
    if (ownerFile_.empty()) return ::ftruncate(fd_, 0) == 0 && writeAllAt(fd_, note);
    // The owner line is written over with the same bytes, then the note after it: the line is
    // whole at every moment, for starts that judge the file meanwhile.
    const std::string text = ownerLine_ + "\n" + std::string(note);
    return writeAllAt(fd_, text) && ::ftruncate(fd_, static_cast<off_t>(text.size())) == 0;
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
            // Removed only while it is still ours, known by its whole owner line: nothing else
            // removes the file of a holder that runs.
            if (identityAt(ownerFile_.string()) == ownerLine_) ::unlink(ownerFile_.c_str());
        }
        ::close(fd_);
    }
    fd_ = -1;
    ownerFile_.clear();
}

}  // namespace kh
