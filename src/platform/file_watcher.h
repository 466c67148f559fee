#pragma once
// File-system events (inotify on Linux), delivered on the thread that created the watcher.
// A watched file may be deleted and created again (editors and atomic writers replace files):
// the watch follows the name, not the inode.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace kh {

struct FileChange {
    enum class Kind { created, modified, removed };
    Kind kind = Kind::modified;
    std::string path;  // the file that changed (for a folder watch: the entry inside it)
};

using WatchId = std::uint64_t;  // 0 = no watch

class FileWatcher {
public:
    virtual ~FileWatcher() = default;
    // Watches a file (its folder must exist; the file need not) or a folder (events for its
    // direct entries, and `removed` for the folder itself). Returns 0 when it cannot watch.
    // When the kernel drops events, every watch gets one `modified` for its own path.
    virtual WatchId watch(const std::string& path, std::function<void(const FileChange&)> onChange) = 0;
    virtual void unwatch(WatchId id) = 0;
};

std::unique_ptr<FileWatcher> makeFileWatcher();  // linux/ adapter

}  // namespace kh
