// ProcessTable over /proc.

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>

#include "platform/process_table.h"

namespace kh {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kProcTextLimit = 1u << 20;

std::optional<int> parsePid(const char* name) {
    int pid = 0;
    for (const char* p = name; *p; ++p) {
        if (*p < '0' || *p > '9') return std::nullopt;
        if (pid > (INT_MAX - 9) / 10) return std::nullopt;
        pid = pid * 10 + (*p - '0');
    }
    return pid > 0 ? std::optional<int>(pid) : std::nullopt;
}

// /proc files report size 0, so read until end of file.
std::optional<std::string> readProcText(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buf[4096];
    while (text.size() < kProcTextLimit) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

std::string readLink(const fs::path& link) {
    std::error_code ec;
    fs::path target = fs::read_symlink(link, ec);
    return ec ? std::string() : target.string();
}

class ProcTable final : public ProcessTable {
public:
    ProcTable() : root_("/proc") {}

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

    std::optional<ProcessInfo> process(int pid) override {
        if (pid <= 0) return std::nullopt;
        const fs::path dir = root_ / std::to_string(pid);
        const auto statText = readProcText(dir / "stat");
        if (!statText) return std::nullopt;
        const auto stat = procfs::parseStat(*statText);
        if (!stat) return std::nullopt;
        ProcessInfo info;
        info.pid = stat->pid;
        info.ppid = stat->ppid;
        info.name = stat->comm;
        if (auto status = readProcText(dir / "status")) {
            if (auto uid = procfs::parseStatusUid(*status)) info.uid = *uid;
        }
        if (auto cmdline = readProcText(dir / "cmdline")) info.argv = procfs::parseCmdline(*cmdline);
        info.cwd = readLink(dir / "cwd");
        info.startTime = procfs::startTimeSeconds(bootTime(), stat->startTicks, sysconf(_SC_CLK_TCK));
        return info;
    }

    std::vector<ProcessInfo> findByName(const std::string& name) override {
        std::vector<ProcessInfo> out;
        if (name.empty()) return out;
        for (auto& info : list()) {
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
        if (!dir) return out;
        while (dirent* entry = readdir(dir)) {
            const char* name = entry->d_name;
            int fd = 0;
            bool numeric = *name != '\0';
            for (const char* p = name; *p; ++p) {
                if (*p < '0' || *p > '9') { numeric = false; break; }
                fd = fd * 10 + (*p - '0');
            }
            if (!numeric) continue;
            std::string target = readLink(fdDir / name);
            if (!target.empty()) out.push_back(OpenFile{fd, std::move(target)});
        }
        closedir(dir);
        return out;
    }

private:
    std::int64_t bootTime() {
        if (!bootTime_) {
            const auto text = readProcText(root_ / "stat");
            bootTime_ = text ? procfs::parseBootTime(*text).value_or(0) : 0;
        }
        return *bootTime_;
    }

    fs::path root_;
    std::optional<std::int64_t> bootTime_;
};

}  // namespace

std::unique_ptr<ProcessTable> makeProcessTable() { return std::make_unique<ProcTable>(); }

}  // namespace kh
