// ProcessTable over /proc.

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <functional>

#include "platform/linux/procfs_parse.h"

namespace kh {
namespace {

namespace fs = std::filesystem;

// Builds process snapshots from a /proc-like folder. Entries named by digits become pids, each
// pid's files are read through one directory handle, and the parsers in kh::procfs turn the texts
// into fields. list() walks the root and asks process() for each pid, and findByName() filters
// what list() returns. openFiles() goes its own way and reads the links in the process's fd
// folder. What cannot be read gives an empty, absent or partly filled result, with no error
// reported. The boot time is read once and kept for later calls.
constexpr std::size_t kProcTextLimit = 1u << 20;

std::optional<int> parsePid(const char* name) {
    int pid = 0;
    for (const char* p = name; *p; ++p) {
        if (*p < '0' || *p > '9') return std::nullopt;
        // The check comes before the multiplication, so pid cannot overflow: with a 32-bit int the
        // bound is 214748363, and 214748363 * 10 + 9 = 2147483639 still fits.
        if (pid > (INT_MAX - 9) / 10) return std::nullopt;
        pid = pid * 10 + (*p - '0');
    }
    // An empty name and "0" both end with pid 0 and are refused here; a name such as "self" has
    // already left at its first letter.
    return pid > 0 ? std::optional<int>(pid) : std::nullopt;
}

// /proc files report size 0, so read until end of file. Relative paths are read under `dirFd`.
std::optional<std::string> readProcText(const fs::path& path, int dirFd = AT_FDCWD) {
    const int fd = ::openat(dirFd, path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buf[4096];
    // The size is checked before each read, so the text can end up to 4095 bytes above the 1048576
    // limit.
    while (text.size() < kProcTextLimit) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // End of file and a read error both stop the loop, so an error after opening gives a
        // shorter or empty text; nullopt means only that the open failed.
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

std::string readLink(const fs::path& link, int dirFd = AT_FDCWD) {
    char buf[PATH_MAX];
    const ssize_t n = ::readlinkat(dirFd, link.c_str(), buf, sizeof buf);
    // readlinkat writes no terminating NUL, so the string takes its length from n. A failed read
    // gives an empty string.
    return n <= 0 ? std::string() : std::string(buf, static_cast<std::size_t>(n));
}

// Owns the directory descriptor, so each early return in process() closes it. It cannot be copied,
// because two owners would close the same descriptor twice.
class DirFd {
public:
    explicit DirFd(const fs::path& dir) : fd_(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
    ~DirFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    DirFd(const DirFd&) = delete;
    DirFd& operator=(const DirFd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

class ProcTable final : public ProcessTable {
public:
    ProcTable(fs::path root, std::function<void(int)> afterFirstRead)
        : root_(std::move(root)), afterFirstRead_(std::move(afterFirstRead)) {}

    std::vector<ProcessInfo> list() override {
        std::vector<ProcessInfo> out;
        DIR* dir = opendir(root_.c_str());
        if (!dir) return out;
        while (dirent* entry = readdir(dir)) {
            const auto pid = parsePid(entry->d_name);
            if (!pid) continue;
            if (auto info = process(*pid)) out.push_back(std::move(*info));  // gone processes are skipped
        }
        closedir(dir);
        return out;
    }

    // A pid can end and be given to a new process between two reads. The files are read through
    // one handle on the process's folder (which stays with the process it was opened for), and
    // the start time is checked again at the end: a pid that now names another process gives
    // nothing rather than a mix of two processes.
    std::optional<ProcessInfo> process(int pid) override {
        if (pid <= 0) return std::nullopt;
        const fs::path dirPath = root_ / std::to_string(pid);
        const DirFd dir(dirPath);
        if (dir.get() < 0) return std::nullopt;
        const auto statText = readProcText("stat", dir.get());
        if (!statText) return std::nullopt;
        const auto stat = procfs::parseStat(*statText);
        if (!stat) return std::nullopt;
        // Runs before the other files are read, so a change it makes to the folder is met by the
        // checks at the end.
        if (afterFirstRead_) afterFirstRead_(pid);
        ProcessInfo info;
        info.pid = stat->pid;
        info.ppid = stat->ppid;
        info.name = stat->comm;
        // uid, argv and cwd are optional: when one of these files cannot be read, its field keeps
        // the default or stays empty and the process is still reported.
        if (auto status = readProcText("status", dir.get())) {
            if (auto uid = procfs::parseStatusUid(*status)) info.uid = *uid;
        }
        if (auto cmdline = readProcText("cmdline", dir.get())) info.argv = procfs::parseCmdline(*cmdline);
        info.cwd = readLink("cwd", dir.get());
        // The path is opened anew and shows who holds the pid now, while the handle shows whether
        // the first process is still there. If the first stat had start tick 1000 and the path now
        // gives 9000, the pid was reused and the result is dropped.
        if (!sameProcess(dirPath / "stat", *stat) || !sameProcess(fs::path("stat"), *stat, dir.get()))
            return std::nullopt;
        info.startTime = procfs::startTimeSeconds(bootTime(), stat->startTicks, sysconf(_SC_CLK_TCK));
        return info;
    }

    std::vector<ProcessInfo> findByName(const std::string& name) override {
        std::vector<ProcessInfo> out;
        // Without this, an empty name would match a process whose argv[0] is empty or ends in a
        // slash.
        if (name.empty()) return out;
        for (auto& info : list()) {
            // The kernel cuts comm to 15 characters, so a longer program name has to match through
            // argv[0], where "/usr/bin/foo" counts as "foo".
            const bool argvMatch = !info.argv.empty() && fs::path(info.argv.front()).filename() == name;
            if (info.name == name || argvMatch) out.push_back(std::move(info));
        }
        return out;
    }

    std::vector<OpenFile> openFiles(int pid) override {
        std::vector<OpenFile> out;
        if (pid <= 0) return out;
        const fs::path fdDir = root_ / std::to_string(pid) / "fd";
        DIR* dir = opendir(fdDir.c_str());
        // A process that is gone and one whose fd folder may not be read both give an empty list,
        // the same as a process with no open files.
        if (!dir) return out;
        while (dirent* entry = readdir(dir)) {
            const char* name = entry->d_name;
            int fd = 0;
            bool numeric = *name != '\0';
            for (const char* p = name; *p; ++p) {
                if (*p < '0' || *p > '9') {
                    numeric = false;
                    break;
                }
                fd = fd * 10 + (*p - '0');
            }
            // This also passes over "." and "..".
            if (!numeric) continue;
            std::string target = readLink(fdDir / name);
            // An empty target means the link could not be read, for instance because the
            // descriptor was closed after it was listed.
            if (!target.empty()) out.push_back(OpenFile{fd, std::move(target)});
        }
        closedir(dir);
        return out;
    }

private:
    // The pid alone proves nothing once it is reused, so the start ticks must match too. A stat
    // that cannot be read or parsed counts as a different process.
    static bool sameProcess(const fs::path& statPath, const procfs::StatFields& first, int dirFd = AT_FDCWD) {
        const auto text = readProcText(statPath, dirFd);
        if (!text) return false;
        const auto again = procfs::parseStat(*text);
        return again && again->pid == first.pid && again->startTicks == first.startTicks;
    }

    std::int64_t bootTime() {
        if (!bootTime_) {
            const auto text = readProcText(root_ / "stat");
            // A failed read is stored as 0 and not tried again; start times then count from boot
            // instead of from 1970.
            bootTime_ = text ? procfs::parseBootTime(*text).value_or(0) : 0;
        }
        return *bootTime_;
    }

    fs::path root_;
    std::function<void(int)> afterFirstRead_;
    std::optional<std::int64_t> bootTime_;
};

}  // namespace

std::unique_ptr<ProcessTable> makeProcessTable() {
    return std::make_unique<ProcTable>("/proc", nullptr);
}

std::unique_ptr<ProcessTable> makeProcTableAt(std::filesystem::path root,
                                              std::function<void(int)> afterFirstRead) {
    return std::make_unique<ProcTable>(std::move(root), std::move(afterFirstRead));
}

}  // namespace kh
