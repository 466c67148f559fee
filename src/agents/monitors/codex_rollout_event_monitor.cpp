/*
 * Watches folders, followed logs and the title index on a worker thread and merges their events
 * into one pending batch. Public calls post steps to a context object living on that thread, so
 * the worker's state needs no lock. Events mark the batch and restart a single-shot timer, whose
 * timeout hands the batch to the handler. Folder and log watches are kept by comparing the wanted
 * set with the present one, and the destructor stops the worker on its own thread before joining
 * it.
 */
#include "agents/monitors/codex_rollout_event_monitor.h"

#include <QObject>
#include <QThread>
#include <QTimer>

#include <filesystem>
#include <map>
#include <optional>
#include <system_error>

namespace kh {
namespace {

namespace fs = std::filesystem;

bool isFolder(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);  // follows links; a link loop is no folder
}

bool isFile(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

std::string parentOf(const std::string& path) {
    return fs::path(path).parent_path().string();
}

}  // namespace

// The fixed members are filled before the thread starts and only read or called afterwards; the
// remaining state belongs to steps running on the thread.
struct CodexRolloutEventMonitor::Worker {
    // Fixed at construction.
    std::string rootPath;
    std::string titleIndexPath;
    std::chrono::milliseconds debounce;
    Handler handler;
    WatcherFactory watcherFactory;
    Now now;

    QThread thread;
    QObject* context = nullptr;  // lives on `thread`; every step below runs there

    // Worker-thread state.
    std::unique_ptr<FileWatcher> watcher;
    std::unique_ptr<QTimer> debounceTimer;
    std::map<std::string, WatchId> folderWatches;
    std::map<std::string, WatchId> rolloutWatches;
    // May name logs that have no watch, such as files that do not exist yet; their folders are
    // still wanted.
    std::set<std::string> desiredRolloutPaths;
    // Zero means not watched, as for the ids returned by watch().
    WatchId titleIndexWatch = 0;
    ChangeBatch pending;
    bool stopped = false;

    // Queued steps run in the order posted, one at a time in the thread's event loop.
    template <typename Fn>
    void post(Fn fn) const {
        QMetaObject::invokeMethod(context, std::move(fn), Qt::QueuedConnection);
    }

    // Creates the watcher and timer on first use rather than in the constructor, because both must
    // belong to the worker thread. If the factory gives none, the next call tries again; after
    // stop() nothing is created any more.
    bool ensureWatcher() {
        if (stopped) return false;
        if (!watcher) {
            watcher = watcherFactory ? watcherFactory() : nullptr;
            debounceTimer = std::make_unique<QTimer>();
            debounceTimer->setSingleShot(true);
            QObject::connect(debounceTimer.get(), &QTimer::timeout, debounceTimer.get(),
                             [this] { deliver(); });
        }
        return watcher != nullptr;
    }

    void scheduleDelivery() {
        // With a delay of 200 ms, events at 0, 150 and 300 ms lead to one delivery at 500 ms.
        if (debounceTimer) debounceTimer->start(debounce);  // restarts: one delivery after the burst
    }

    void deliver() {
        if (stopped) return;
        // Emptied before the handler runs, so later events start a fresh batch.
        ChangeBatch batch = std::move(pending);
        pending = ChangeBatch{};
        if (handler) handler(batch);
    }

    // Folders to watch: the root, every folder below it changed within kFolderAge or holding a
    // followed log, and the ancestors of those up to the root.
    std::set<std::string> desiredFolders() const {
        std::set<std::string> out;
        const fs::path root(rootPath);
        if (!isFolder(root)) return out;
        out.insert(rootPath);
        std::set<std::string> parents;
        // Compared as text with the paths found in the walk, so followed logs must be spelled with
        // the same root prefix as rootPath.
        for (const auto& p : desiredRolloutPaths)
            parents.insert(parentOf(p));
        const auto cutoff = now() - kFolderAge;
        std::error_code ec;
        // Links to folders are listed but not descended into. An error ends the walk, and the
        // folders collected so far are returned.
        fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            std::error_code dec;
            if (!it->is_directory(dec)) continue;  // follows links; a link loop is no folder
            const fs::path entry = it->path();
            const std::string path = entry.string();
            bool keep = parents.contains(path);
            if (!keep) {
                std::error_code tec;
                const auto mtime = fs::last_write_time(entry, tec);
                if (!tec) {
                    // File times use a clock of their own and must be converted before they can be
                    // compared with the system-clock cutoff.
                    const auto wall = std::chrono::file_clock::to_sys(mtime);
                    keep = wall >= cutoff;
                }
            }
            if (!keep) continue;
            // Climbs from the kept folder to just below the root: with root /s, keeping /s/a/b
            // adds /s/a/b and /s/a. This keeps an old parent watched when only its child is
            // recent.
            for (fs::path p = entry; p.string().starts_with(rootPath) && p.string() != rootPath;
                 p = p.parent_path()) {
                if (!out.insert(p.string()).second) break;  // its ancestors are in already
                if (p == p.parent_path()) break;
            }
        }
        return out;
    }

    // Drops unwanted watches and adds missing ones, leaving those still wanted untouched. It runs
    // at start, after folder events and after each change of the followed logs.
    void reconcileFolders() {
        if (!ensureWatcher()) return;
        const auto desired = desiredFolders();
        for (auto it = folderWatches.begin(); it != folderWatches.end();) {
            if (desired.contains(it->first)) {
                ++it;
                continue;
            }
            watcher->unwatch(it->second);
            it = folderWatches.erase(it);
        }
        for (const auto& folder : desired) {
            if (folderWatches.contains(folder)) continue;
            const WatchId id = watcher->watch(
                folder, [this, folder](const FileChange& change) { onFolderEvent(folder, change); });
            if (id != 0) folderWatches.emplace(folder, id);  // else tried again next time
        }
    }

    // Does nothing once a watch exists. A failed attempt leaves the id at zero, and the next
    // relevant folder event tries again.
    void reconcileTitleIndex() {
        if (!ensureWatcher() || titleIndexWatch != 0 || titleIndexPath.empty()) return;
        titleIndexWatch = watcher->watch(titleIndexPath, [this](const FileChange&) {
            pending.titleIndexChanged = true;
            scheduleDelivery();
        });
    }

    void onFolderEvent(const std::string& folder, const FileChange& change) {
        // Appends to files inside the folder are reported too; only entries that come and go (or
        // the folder itself, also when the kernel dropped events) matter here.
        if (change.kind == FileChange::Kind::modified && change.path != folder) return;
        pending.needsDiscoveryScan = true;
        // Done at once rather than after the delay, so that a new subfolder is watched as early as
        // possible and changes inside it are reported.
        reconcileFolders();
        if (titleIndexWatch == 0) reconcileTitleIndex();
        scheduleDelivery();
    }

    void onRolloutEvent(const std::string& path, const FileChange& change) {
        pending.rolloutPaths.insert(path);
        if (change.kind != FileChange::Kind::modified) {
            // Renamed, removed or replaced: the next update watches whatever file then has the name.
            pending.needsDiscoveryScan = true;
            // The path stays in desiredRolloutPaths, so its folder remains watched whatever its
            // age. Without erasing the entry, updateRollouts would take the log as already watched
            // and skip it.
            if (auto it = rolloutWatches.find(path); it != rolloutWatches.end()) {
                watcher->unwatch(it->second);
                rolloutWatches.erase(it);
            }
        }
        scheduleDelivery();
    }

    // The given set replaces the former one entirely; a path left out loses its watch.
    void updateRollouts(std::set<std::string> paths) {
        if (!ensureWatcher()) return;
        desiredRolloutPaths = std::move(paths);
        for (auto it = rolloutWatches.begin(); it != rolloutWatches.end();) {
            if (desiredRolloutPaths.contains(it->first)) {
                ++it;
                continue;
            }
            watcher->unwatch(it->second);
            it = rolloutWatches.erase(it);
        }
        for (const auto& path : desiredRolloutPaths) {
            // A log that is missing now gets no watch until a later call names it again.
            if (rolloutWatches.contains(path) || !isFile(path)) continue;
            const WatchId id = watcher->watch(
                path, [this, path](const FileChange& change) { onRolloutEvent(path, change); });
            if (id != 0) rolloutWatches.emplace(path, id);
        }
        // Comes last because desiredFolders reads the new set to keep the parents of followed
        // logs.
        reconcileFolders();
    }

    // Must run on the worker thread, where the timer and watcher live. Steps still queued
    // afterwards find `stopped` set and do nothing.
    void stop() {
        stopped = true;
        debounceTimer.reset();
        watcher.reset();  // drops every watch and closes the descriptor
        folderWatches.clear();
        rolloutWatches.clear();
        titleIndexWatch = 0;
    }
};

CodexRolloutEventMonitor::CodexRolloutEventMonitor(std::string rootPath, std::string titleIndexPath,
                                                   std::chrono::milliseconds debounce, Handler handler,
                                                   WatcherFactory watcherFactory, Now now)
    : worker_(std::make_unique<Worker>()) {
    Worker& w = *worker_;
    // desiredFolders matches this as a text prefix and climbs until it is equal, so dots and a
    // trailing slash must go: /a/../s/ becomes /s. A lone / is kept.
    w.rootPath = fs::path(rootPath).lexically_normal().string();
    if (w.rootPath.size() > 1 && w.rootPath.ends_with('/')) w.rootPath.pop_back();
    w.titleIndexPath = std::move(titleIndexPath);
    w.debounce = debounce;
    w.handler = std::move(handler);
    w.watcherFactory = std::move(watcherFactory);
    w.now = now ? std::move(now) : Now([] { return std::chrono::system_clock::now(); });
    w.thread.setObjectName(QStringLiteral("codex-rollout-events"));
    w.context = new QObject;
    w.context->moveToThread(&w.thread);
    // The context belongs to the worker thread, so it is deleted there as the thread finishes.
    QObject::connect(&w.thread, &QThread::finished, w.context, &QObject::deleteLater);
    w.thread.start(QThread::LowPriority);
}

// Waits for stop() to end, then for the thread, so no step can touch the worker once it is freed.
// It must not run on the worker thread, and so not from the handler, because the blocking call
// would wait for itself.
CodexRolloutEventMonitor::~CodexRolloutEventMonitor() {
    Worker& w = *worker_;
    QMetaObject::invokeMethod(
        w.context, [&w] { w.stop(); }, Qt::BlockingQueuedConnection);
    w.thread.quit();
    w.thread.wait();
}

void CodexRolloutEventMonitor::start() {
    // The raw pointer stays valid in the posted step because the destructor joins the thread
    // before worker_ is released.
    Worker* w = worker_.get();
    w->post([w] {
        w->reconcileFolders();
        w->reconcileTitleIndex();
    });
}

void CodexRolloutEventMonitor::updateRolloutPaths(std::set<std::string> paths) {
    Worker* w = worker_.get();
    w->post([w, paths = std::move(paths)]() mutable { w->updateRollouts(std::move(paths)); });
}

CodexRolloutEventMonitor::Watched CodexRolloutEventMonitor::watched() const {
    Watched out;
    Worker* w = worker_.get();
    // Blocking lets the step fill the local `out` by reference. As in the destructor, calling this
    // from the handler would deadlock.
    QMetaObject::invokeMethod(
        w->context,
        [w, &out] {
            for (const auto& [path, id] : w->folderWatches)
                out.folders.insert(path);
            for (const auto& [path, id] : w->rolloutWatches)
                out.rollouts.insert(path);
            out.titleIndex = w->titleIndexWatch != 0;
        },
        Qt::BlockingQueuedConnection);
    return out;
}

}  // namespace kh
