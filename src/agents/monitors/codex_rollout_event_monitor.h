#pragma once
// Wakes the Codex session monitor shortly after a change that matters to it: new session folders
// and logs below the sessions root, appends to the followed rollout logs, and changes of the title
// index. One file watcher (one inotify descriptor) lives on a worker thread of its own; events are
// collected there and handed over as one ChangeBatch `debounce` after the last event of a burst.
// Nothing is polled: an idle monitor sleeps in the kernel. No watched file is ever read.

#include "platform/file_watcher.h"

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>

namespace kh {

class CodexRolloutEventMonitor {
public:
    struct ChangeBatch {
        std::set<std::string> rolloutPaths;  // followed logs written, replaced or removed
        bool needsDiscoveryScan = false;     // folders changed or a followed log moved
        bool titleIndexChanged = false;
        bool operator==(const ChangeBatch&) const = default;
    };
    // Called on the worker thread; hand work for the user interface to the main thread.
    using Handler = std::function<void(const ChangeBatch&)>;
    using WatcherFactory = std::function<std::unique_ptr<FileWatcher>()>;
    using Now = std::function<std::chrono::system_clock::time_point()>;

    // Folders below the root older than this, holding no followed log, are not watched.
    static constexpr std::chrono::hours kFolderAge{48};

    // `watcherFactory` runs on the worker thread (the watcher delivers on the thread that made it).
    CodexRolloutEventMonitor(std::string rootPath, std::string titleIndexPath,
                             std::chrono::milliseconds debounce, Handler handler,
                             WatcherFactory watcherFactory = makeFileWatcher, Now now = {});
    // Stops the worker: every watch is dropped and a pending delivery is discarded.
    ~CodexRolloutEventMonitor();
    CodexRolloutEventMonitor(const CodexRolloutEventMonitor&) = delete;
    CodexRolloutEventMonitor& operator=(const CodexRolloutEventMonitor&) = delete;

    // Both only enqueue work on the worker and return at once; callable from any thread.
    void start();
    void updateRolloutPaths(std::set<std::string> paths);

    // What is watched right now (asks the worker and waits for it; for tests and diagnostics).
    struct Watched {
        std::set<std::string> folders;
        std::set<std::string> rollouts;
        bool titleIndex = false;
    };
    // For tests: what is watched now.
    Watched watched() const;

private:
    struct Worker;
    std::unique_ptr<Worker> worker_;
};

}  // namespace kh
