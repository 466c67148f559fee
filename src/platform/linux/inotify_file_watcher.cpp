// FileWatcher over inotify. A file is watched through its folder, filtered by name, so a file
// that is replaced (deleted and created again, or renamed over) keeps being followed. Events are
// read by a QSocketNotifier on the thread that created the watcher, a bounded batch per wake-up
// so a flood of events never holds that thread. A watched folder that is removed or renamed away
// is looked for again by name every so often and watched again once it is back.

#include <sys/inotify.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <vector>

#include "base/debug_log.h"
#include "platform/file_watcher.h"

namespace kh {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kMask = IN_CREATE | IN_MOVED_TO | IN_MODIFY | IN_CLOSE_WRITE | IN_DELETE |
                                IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// At most this many reads of the event buffer per wake-up; the rest wait for the next turn of
// the event loop (the notifier fires again while events are queued).
constexpr int kReadsPerWake = 4;
constexpr auto kRearmInterval = std::chrono::milliseconds(250);

struct Watch {
    int wd = -1;
    bool folder = false;  // folder watch: every entry; file watch: only `name`
    fs::path path;        // the watched file or folder
    std::string name;     // file watch: the file name inside the folder
    std::function<void(const FileChange&)> onChange;
};

class InotifyFileWatcher final : public FileWatcher {
public:
    InotifyFileWatcher() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_ < 0) {
            debugLog(std::string("[FileWatcher] inotify unavailable: ") + std::strerror(errno));
            return;
        }
        notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(),
                         [this] { readEvents(); });
        rearm_.setInterval(kRearmInterval);
        QObject::connect(&rearm_, &QTimer::timeout, &rearm_, [this] { rearmGone(); });
    }

    ~InotifyFileWatcher() override {
        notifier_.reset();
        if (fd_ >= 0) ::close(fd_);
    }

    WatchId watch(const std::string& pathText, std::function<void(const FileChange&)> onChange) override {
        if (fd_ < 0 || pathText.empty() || !onChange) return 0;
        fs::path path = fs::path(pathText).lexically_normal();
        if (path.has_filename() == false) path = path.parent_path();  // "dir/" -> "dir"
        std::error_code ec;
        Watch w;
        w.path = path;
        w.onChange = std::move(onChange);
        w.folder = fs::is_directory(path, ec);
        const fs::path target = w.folder ? path : path.parent_path();
        if (!w.folder) w.name = path.filename().string();
        w.wd = inotify_add_watch(fd_, target.empty() ? "." : target.c_str(), kMask);
        if (w.wd < 0) {
            debugLog("[FileWatcher] cannot watch " + target.string() + ": " + std::strerror(errno));
            return 0;
        }
        const WatchId id = ++lastId_;
        watches_.emplace(id, std::move(w));
        return id;
    }

    void unwatch(WatchId id) override {
        auto it = watches_.find(id);
        if (it == watches_.end()) return;
        const int wd = it->second.wd;
        watches_.erase(it);
        if (wd < 0) return;
        for (const auto& [otherId, other] : watches_) {
            if (other.wd == wd) return;  // the folder is still watched for someone else
        }
        inotify_rm_watch(fd_, wd);
    }

private:
    void readEvents() {
        alignas(inotify_event) char buf[16 * 1024];
        std::vector<std::pair<WatchId, FileChange>> pending;
        for (int reads = 0; reads < kReadsPerWake; ++reads) {
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            for (ssize_t off = 0; off < n;) {
                const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
                off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
                collect(*ev, pending);
            }
        }
        // Callbacks may watch or unwatch: look each watch up again before calling it.
        for (std::size_t i = 0; i < pending.size(); ++i) {
            const auto& [id, change] = pending[i];
            if (i > 0 && pending[i - 1].first == id && pending[i - 1].second.kind == change.kind &&
                pending[i - 1].second.path == change.path)
                continue;  // the same change twice in a row (e.g. modify then close-after-write)
            auto it = watches_.find(id);
            if (it == watches_.end()) continue;
            auto callback = it->second.onChange;
            callback(change);
        }
    }

    void collect(const inotify_event& ev, std::vector<std::pair<WatchId, FileChange>>& out) {
        if (ev.mask & IN_Q_OVERFLOW) {
            // Events were lost: tell every watch that its file may have changed.
            for (const auto& [id, w] : watches_)
                if (w.wd >= 0) out.push_back({id, FileChange{FileChange::Kind::modified, w.path.string()}});
            return;
        }
        if (ev.mask & IN_IGNORED) {
            markGone(ev.wd);  // the folder is gone: looked for again by name
            return;
        }
        const bool self = ev.mask & (IN_DELETE_SELF | IN_MOVE_SELF);
        const std::string name = ev.len > 0 ? std::string(ev.name) : std::string();
        FileChange::Kind kind;
        if (ev.mask & (IN_CREATE | IN_MOVED_TO))
            kind = FileChange::Kind::created;
        else if (ev.mask & (IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF))
            kind = FileChange::Kind::removed;
        else if (ev.mask & (IN_MODIFY | IN_CLOSE_WRITE))
            kind = FileChange::Kind::modified;
        else
            return;
        for (const auto& [id, w] : watches_) {
            if (w.wd != ev.wd) continue;
            if (w.folder) {
                if (self)
                    out.push_back({id, FileChange{kind, w.path.string()}});
                else if (!name.empty())
                    out.push_back({id, FileChange{kind, (w.path / name).string()}});
            } else if (!self && name == w.name) {
                out.push_back({id, FileChange{kind, w.path.string()}});
            }
        }
        // A folder renamed away keeps its inotify watch on the moved folder: drop it and follow the
        // name instead.
        if (ev.mask & IN_MOVE_SELF) {
            inotify_rm_watch(fd_, ev.wd);
            markGone(ev.wd);
        }
    }

    void markGone(int wd) {
        bool any = false;
        for (auto& [id, w] : watches_)
            if (w.wd == wd) w.wd = -1, any = true;
        if (any && !rearm_.isActive()) rearm_.start();
    }

    // Watches again every watch whose folder is back; the folder (for a folder watch) or the file
    // (when it is already there again) is reported as created.
    void rearmGone() {
        std::vector<std::pair<WatchId, FileChange>> pending;
        bool stillGone = false;
        for (auto& [id, w] : watches_) {
            if (w.wd >= 0) continue;
            const fs::path target = w.folder ? w.path : w.path.parent_path();
            std::error_code ec;
            if (!fs::is_directory(target.empty() ? fs::path(".") : target, ec)) {
                stillGone = true;
                continue;
            }
            w.wd = inotify_add_watch(fd_, target.empty() ? "." : target.c_str(), kMask);
            if (w.wd < 0) {
                stillGone = true;
                continue;
            }
            if (w.folder || fs::exists(w.path, ec))
                pending.push_back({id, FileChange{FileChange::Kind::created, w.path.string()}});
        }
        if (!stillGone) rearm_.stop();
        for (const auto& [id, change] : pending) {
            auto it = watches_.find(id);
            if (it == watches_.end()) continue;
            auto callback = it->second.onChange;
            callback(change);
        }
    }

    int fd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
    QTimer rearm_;
    std::map<WatchId, Watch> watches_;
    WatchId lastId_ = 0;
};

}  // namespace

std::unique_ptr<FileWatcher> makeFileWatcher() {
    return std::make_unique<InotifyFileWatcher>();
}

}  // namespace kh
