#pragma once
// The rollout logs below the Codex sessions folder, kept up to date from scan to scan. Every
// folder is listed once and then watched, so a later scan lists again only the folders where
// entries came or went and stats again only the logs that were written or touched: a scan over
// thousands of unchanged session folders makes no more than a couple of system calls. A folder
// that cannot be watched is listed afresh at every scan, and a sweep stats a share of the logs
// again at the caller's request, in case a change escaped the watches (a write through another
// hard link or a memory map). Hidden entries are skipped and no link below the root is followed.
// Not thread-safe: the monitor's scan calls it.

#include "base/dir_listing.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace kh {

struct CodexLogFile {
    std::string path;  // the root, "/" and the path below it
    std::chrono::system_clock::time_point mtime{};
    std::uint64_t size = 0;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const CodexLogFile&) const = default;
};

class CodexRolloutLogIndex {
public:
    static constexpr std::size_t kMaxDepth = 32;       // folders deeper below the root are not read
    static constexpr std::size_t kSweepPerCall = 256;  // logs stated again by one sweep

    // `watchFolders` false lists every folder at every call (the behaviour without watches).
    explicit CodexRolloutLogIndex(bool watchFolders = true);
    ~CodexRolloutLogIndex();
    CodexRolloutLogIndex(const CodexRolloutLogIndex&) = delete;
    CodexRolloutLogIndex& operator=(const CodexRolloutLogIndex&) = delete;

    // Every regular file named "rollout-*.jsonl" below `root` (which may itself be a link), in
    // listing order, each folder's entries where the folder stands. Empty when `root` is no
    // readable folder. `sweep` also stats the next kSweepPerCall logs, in turn, whatever the
    // watches said.
    std::vector<CodexLogFile> logs(const std::string& root, bool sweep);

    std::size_t folderReads() const { return folderReads_; }  // folders listed so far
    std::size_t watchedFolders() const { return byWatch_.size(); }

private:
    struct Node;
    struct Frame;

    void applyChanges();
    void relist(Frame& frame, std::size_t depth);
    void collect(Frame& frame, std::size_t depth, bool sweep, std::vector<CodexLogFile>& out);
    void drop(Node& node);
    void unwatch(Node& node);

    bool watchFolders_;
    FolderWatchSet watches_;
    std::unique_ptr<Node> root_;
    std::unordered_map<FolderWatchSet::WatchId, Node*> byWatch_;
    std::size_t folderReads_ = 0;
    std::size_t logCount_ = 0;    // logs found by the last call
    std::size_t sweepStart_ = 0;  // where the next sweep begins
    std::size_t logIndex_ = 0;    // running count during a call
};

}  // namespace kh
