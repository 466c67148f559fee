#include "base/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <thread>
#include <utility>

#include "base/dir_listing.h"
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

// Errors that may pass when tried again: a disk or network hiccup, a stale NFS handle, a reply
// lost and retransmitted, a short want of memory.
bool passing(int err) {
    switch (err) {
        case EIO:
        case EINTR:
        case EAGAIN:
        case EBUSY:
        case ETIMEDOUT:
        case ESTALE:
        case ENOMEM:
        case ENOBUFS:
            return true;
        default:
            return false;
    }
}

constexpr int kTries = 5;

// The pause before try `attempt` (1, 2, ...) after an error that may pass: 20 ms, doubling.
void pauseBeforeTry(int attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20 << std::min(attempt, 5)));
}

std::string bootId() {
    static const std::string id =
        trimmed(readRegularFileHead("/proc/sys/kernel/random/boot_id", 64).value_or(""));
    return id;
}

std::string machineId() {
    static const std::string id = trimmed(readRegularFileHead("/etc/machine-id", 64).value_or(""));
    return id;
}

// The pid namespace of this process ("4026531836" of "pid:[4026531836]"); empty when unknown.
std::string pidNamespace() {
    static const std::string ns = [] {
        char target[64];
        const ssize_t n = ::readlink("/proc/self/ns/pid", target, sizeof target - 1);
        if (n <= 0) return std::string();
        const std::string text(target, static_cast<std::size_t>(n));
        const auto open = text.find('[');
        const auto close = text.rfind(']');
        if (open == std::string::npos || close == std::string::npos || close <= open) return std::string();
        return text.substr(open + 1, close - open - 1);
    }();
    return ns;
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

// "host=… pid=… start=… boot=… machine=… pidns=… [flock=…] id=…": the first line of an owner file.
// The first four fields are what earlier releases read (they ignore the others). `flock` is the
// inode of the lock file whose flock the holder has too. The id, new for each lock taken, tells
// this holder's file apart from any other, even one at the same inode.
std::string ownerLine(unsigned long long flockInode = 0) {
    std::string line = "host=" + hostName() + " pid=" + std::to_string(::getpid()) +
                       " start=" + startTicks(::getpid()).value_or("?") + " boot=" + bootId();
    if (!machineId().empty()) line += " machine=" + machineId();
    if (!pidNamespace().empty()) line += " pidns=" + pidNamespace();
    if (flockInode != 0) line += " flock=" + std::to_string(flockInode);
    return line + " id=" + makeUuid();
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

// Whether the process an owner line names still runs. `heldFlock`: the inode of the lock file
// whose flock the judging start holds (0 when none): a holder that had that flock has ended.
// A line without its fields names nobody: owner files appear with their whole line, so this is a
// file that was never one of ours, or one cut short by a crash.
Owner ownerOf(std::string_view line, unsigned long long heldFlock = 0) {
    const auto f = ownerFields(line);
    for (const char* key : {"host", "pid", "start", "boot"})
        if (!f.count(key)) return Owner::gone;
    if (heldFlock != 0 && f.count("flock") && f.at("flock") == std::to_string(heldFlock)) return Owner::gone;
    // Another machine's process cannot be checked from here. The machine is known by its id where
    // the line names one (so a host renamed since still knows its own lines), else by the host name.
    if (f.count("machine") && !machineId().empty() ? f.at("machine") != machineId()
                                                   : f.at("host") != hostName())
        return Owner::alive;
    if (f.at("boot") != bootId()) return Owner::gone;
    // Another pid namespace (a sandbox, a container sharing the home): its process ids mean
    // nothing in this one's /proc.
    if (f.count("pidns") && f.at("pidns") != pidNamespace()) return Owner::alive;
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

// Whether the entry at `path` is the very file open at `fd`.
bool isFileAt(int fd, const std::string& path) {
    struct stat mine {};
    struct stat there {};
    return ::fstat(fd, &mine) == 0 && ::lstat(path.c_str(), &there) == 0 && mine.st_dev == there.st_dev &&
           mine.st_ino == there.st_ino;
}

// Puts a new file holding `text` at `path`, only where nothing is: the text is written to a file
// of a name of its own first, which is then linked in place, so the file never appears without
// its whole text. A link that reports an error but was made (its reply lost on NFS, and the
// retransmission told EEXIST) is known by the inode at `path`. The file's descriptor (read and
// write) on success; -1 with errno (EEXIST when something else is there) otherwise.
int placeNewFile(const std::string& path, std::string_view text) {
    const std::string fresh = path + ".new-" + makeUuid();
    int fd;
    do {
        fd = ::open(fresh.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    int rc = writeAllAt(fd, text) ? ::link(fresh.c_str(), path.c_str()) : -1;
    int e = errno;
    if (rc != 0 && isFileAt(fd, path)) rc = 0;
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

// Tries `removeIfStill` again while it fails for an error that may pass.
void removeIfStillTrying(const std::string& path, const std::string& judged) {
    for (int attempt = 1; !removeIfStill(path, judged) && passing(errno) && attempt < kTries; ++attempt)
        pauseBeforeTry(attempt);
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
    removeIfStillTrying(claim, claimLine);
}

// Take-over claims and entries moved aside beside `owner` that a start left when it ended (or
// whose removal failed) are removed: each only while it still names a process that is gone.
void cleanLeftovers(const std::string& owner) {
    const auto slash = owner.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : owner.substr(0, slash == 0 ? 1 : slash);
    const std::string base = owner.substr(slash + 1);
    const auto entries = DirListing::open(folder).entries();
    if (!entries) return;
    for (const auto& entry : *entries) {
        const std::string_view name = entry.name;
        if (!name.starts_with(base + ".takeover-") && !name.starts_with(base + ".aside-")) continue;
        const std::string path = folder + "/" + entry.name;
        const auto line = identityAt(path);
        if (line && ownerOf(*line) == Owner::gone) removeIfStill(path, *line);
    }
}

}  // namespace

FileLock::FileLock(FileLock&& other) noexcept {
    *this = std::move(other);
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        release();
        lockFd_ = std::exchange(other.lockFd_, -1);
        ownerFd_ = std::exchange(other.ownerFd_, -1);
        lockInode_ = std::exchange(other.lockInode_, 0);
        state_ = std::exchange(other.state_, State::failed);
        transient_ = std::exchange(other.transient_, false);
        error_ = std::move(other.error_);
        flockProblem_ = std::move(other.flockProblem_);
        ownerProblem_ = std::move(other.ownerProblem_);
        ownerFile_ = std::move(other.ownerFile_);
        ownerLine_ = std::move(other.ownerLine_);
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

void FileLock::fail(std::string error, bool transient) {
    release();
    state_ = State::failed;
    transient_ = transient;
    error_ = std::move(error);
}

FileLock FileLock::tryLock(const std::filesystem::path& path) {
    FileLock out;
    int fd = -1;
    for (int attempt = 1;; ++attempt) {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
        if (fd >= 0 || !passing(errno)) break;
        if (attempt == kTries) {
            out.fail(errnoText("open lock file", errno), true);
            return out;
        }
        pauseBeforeTry(attempt);
    }
    if (fd < 0) {
        out.flockProblem_ = errno == ELOOP ? std::string("the lock file is a link, which is never followed")
                                           : errnoText("open lock file", errno);
    } else {
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
            ::close(fd);
            out.flockProblem_ = "the lock file is not a regular file of this user";
        } else {
            for (int attempt = 1;; ++attempt) {
                if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
                    out.lockFd_ = fd;
                    out.lockInode_ = static_cast<unsigned long long>(st.st_ino);
                    break;
                }
                const int e = errno;
                if (e == EWOULDBLOCK) {
                    ::close(fd);
                    out.state_ = State::held;
                    return out;
                }
                if (!passing(e) || attempt == kTries) {
                    ::close(fd);
                    if (passing(e)) {
                        out.fail(errnoText("lock", e), true);
                        return out;
                    }
                    // ENOLCK (NFS without its lock daemon), EOPNOTSUPP, ...: the owner file alone.
                    out.flockProblem_ = errnoText("lock", e);
                    break;
                }
                if (e != EINTR) pauseBeforeTry(attempt);
            }
        }
    }
    out.takeOwnerFile(path);
    if (out.state_ == State::acquired) cleanLeftovers(ownerFile(path).string());
    return out;
}

void FileLock::takeOwnerFile(const std::filesystem::path& path) {
    const std::string owner = ownerFile(path).string();
    // Without the owner file a holder of the flock still holds the lock: starts that have flock
    // meet there. One without flock too has no lock at all.
    const auto cannot = [&](std::string problem) {
        if (lockFd_ >= 0) {
            ownerProblem_ = std::move(problem);
            state_ = State::acquired;
            return;
        }
        fail(flockProblem_ + "; " + problem, false);
    };
    int passingErrors = 0;
    for (int attempt = 0; attempt < 8; ++attempt) {
        const std::string line = ownerLine(lockInode_);
        const int fd = placeNewFile(owner, line + "\n");
        if (fd >= 0) {
            ownerFd_ = fd;
            state_ = State::acquired;
            ownerFile_ = owner;
            ownerLine_ = line;
            return;
        }
        const int e = errno;
        if (passing(e)) {
            if (++passingErrors == kTries) {
                fail((flockProblem_.empty() ? std::string() : flockProblem_ + "; ") +
                         errnoText("make owner file", e),
                     true);
                return;
            }
            pauseBeforeTry(passingErrors);
            --attempt;  // not a round of contention
            continue;
        }
        if (e != EEXIST) return cannot(errnoText("make owner file", e));
        struct stat st {};
        if (::lstat(owner.c_str(), &st) != 0) continue;  // gone meanwhile
        if (!S_ISLNK(st.st_mode) && (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()))
            return cannot("the owner file is not a regular file of this user");
        const auto judged = identityAt(owner);
        if (!judged) continue;  // replaced meanwhile
        if (!S_ISLNK(st.st_mode) && ownerOf(*judged, lockInode_) == Owner::alive) {
            release();
            state_ = State::held;
            return;
        }
        takeOver(owner, *judged);
        // Another start may be in the middle of its own take-over: it is given a moment.
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5 * attempt));
    }
    // Others kept taking the file over: one of them holds it now.
    release();
    state_ = State::held;
}

bool FileLock::writeNote(std::string_view note) {
    if (!locked()) return false;
    bool written = true;
    if (lockFd_ >= 0) written = ::ftruncate(lockFd_, 0) == 0 && writeAllAt(lockFd_, note);
    if (ownerFd_ >= 0) {
        // The owner line is written over with the same bytes, then the note after it: the line is
        // whole at every moment, for starts that judge the file meanwhile.
        const std::string text = ownerLine_ + "\n" + std::string(note);
        written = writeAllAt(ownerFd_, text) && ::ftruncate(ownerFd_, static_cast<off_t>(text.size())) == 0 &&
                  written;
    }
    return written;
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
    if (ownerFd_ >= 0) {
        // Removed only while it is still ours, known by its whole owner line: nothing else
        // removes the file of a holder that runs. Before the flock goes, so that a start that
        // gets the flock meanwhile finds the owner file gone, or still named by a flock it holds.
        if (identityAt(ownerFile_.string()) == ownerLine_) ::unlink(ownerFile_.c_str());
        ::close(ownerFd_);
    }
    if (lockFd_ >= 0) {
        ::flock(lockFd_, LOCK_UN);
        ::close(lockFd_);
    }
    ownerFd_ = -1;
    lockFd_ = -1;
    lockInode_ = 0;
    ownerFile_.clear();
}

}  // namespace kh
