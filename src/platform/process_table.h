#pragma once
// What `ps` and `lsof` would answer, read from /proc. Reads are blocking file reads: call from a
// worker thread or a serial queue when scanning every process.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kh {

struct ProcessInfo {
    int pid = 0;
    int ppid = 0;
    unsigned uid = 0;               // real user id
    std::string name;               // the kernel's command name (comm, at most 15 bytes)
    std::vector<std::string> argv;  // empty for kernel threads or when unreadable
    std::string cwd;                // empty when unreadable (another user's process)
    std::int64_t startTime = 0;     // Unix seconds
};

struct OpenFile {
    int fd = -1;
    std::string path;  // the link target, e.g. "/home/u/x.jsonl", "socket:[1234]", "pipe:[99]"
};

class ProcessTable {
public:
    virtual ~ProcessTable() = default;
    virtual std::vector<ProcessInfo> list() = 0;
    virtual std::optional<ProcessInfo> process(int pid) = 0;
    // Processes whose command name or the last path component of argv[0] equals `name`.
    virtual std::vector<ProcessInfo> findByName(const std::string& name) = 0;
    // Open file descriptors of `pid` (readable for our own processes only).
    virtual std::vector<OpenFile> openFiles(int pid) = 0;
};

std::unique_ptr<ProcessTable> makeProcessTable();  // linux/ adapter (/proc)

}  // namespace kh
