#include "agents/monitors/codex_session_monitor_logs.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace kh {

namespace {

bool isRolloutName(std::string_view name) {
    return name.starts_with("rollout-") && name.ends_with(".jsonl");
}

bool sameFolder(const FileStatus& a, const FileStatus& b) {
    return a.device == b.device && a.inode == b.inode;
}

}  // namespace

struct CodexRolloutLogIndex::Node {
    std::string name;  // below the parent; the root's whole path for the root
    std::string path;
    FileStatus identity;  // of the folder when it was last listed
    FolderWatchSet::WatchId watch = 0;
    bool relist = true;

    struct Item {
        std::string name;
        std::unique_ptr<Node> folder;  // a subfolder; else a log
        std::string path;              // of a log
        std::optional<FileStatus> status;
        bool stale = false;  // a log written or touched since it was stated
    };
    std::vector<Item> items;
};

// A folder on the way down; its descriptor is opened only when something must be read.
struct CodexRolloutLogIndex::Frame {
    Node& node;
    Frame* parent = nullptr;
    DirListing handle;
    bool tried = false;

    const DirListing& open() {
        if (!tried) {
            tried = true;
            handle = parent ? parent->open().openChild(node.name) : DirListing::open(node.path);
        }
        return handle;
    }
};

CodexRolloutLogIndex::CodexRolloutLogIndex(bool watchFolders) : watchFolders_(watchFolders) {}

CodexRolloutLogIndex::~CodexRolloutLogIndex() = default;  // the watch set goes with it

void CodexRolloutLogIndex::unwatch(Node& node) {
    if (node.watch == 0) return;
    // A folder moved elsewhere in the tree keeps its watch, which its new node may own by now.
    if (const auto it = byWatch_.find(node.watch); it != byWatch_.end() && it->second == &node) {
        watches_.unwatch(node.watch);
        byWatch_.erase(it);
    }
    node.watch = 0;
}

void CodexRolloutLogIndex::drop(Node& node) {
    unwatch(node);
    for (auto& item : node.items)
        if (item.folder) drop(*item.folder);
}

void CodexRolloutLogIndex::applyChanges() {
    const auto changes = watches_.takeChanges();
    if (changes.overflow) {
        // Events were lost: everything is read again.
        for (auto& [id, node] : byWatch_)
            node->relist = true;
    }
    for (const auto& change : changes.changes) {
        const auto it = byWatch_.find(change.id);
        if (it == byWatch_.end()) continue;
        Node& node = *it->second;
        if (change.name.empty()) {
            // The folder itself went or moved: the watch is no longer where its path is.
            unwatch(node);
            node.relist = true;
            continue;
        }
        if (change.listing) {
            node.relist = true;
            continue;
        }
        for (auto& item : node.items)
            if (item.name == change.name) {
                if (item.folder)
                    item.folder->relist = true;  // its mode or times changed: read it again
                else
                    item.stale = true;
            }
    }
}

void CodexRolloutLogIndex::relist(Frame& frame, std::size_t depth) {
    Node& node = frame.node;
    const DirListing& dir = frame.open();
    const auto identity = dir.isOpen() ? dir.status() : std::nullopt;
    if (identity && !sameFolder(*identity, node.identity)) unwatch(node);  // another folder by now
    // Watched before it is read, so nothing that happens after the reading goes unnoticed.
    if (identity && watchFolders_ && node.watch == 0)
        if (const auto id = watches_.watch(dir); id != 0) {
            // The system gives a folder watched already (moved here from elsewhere in the tree)
            // its old watch: this node takes it over.
            auto& owner = byWatch_[id];
            if (owner && owner != &node) owner->watch = 0;
            owner = &node;
            node.watch = id;
        }
    const auto entries = identity ? dir.entries() : std::nullopt;
    ++folderReads_;
    std::vector<Node::Item> items;
    if (entries) {
        items.reserve(entries->size());
        for (const auto& entry : *entries) {
            if (entry.name.empty() || entry.name.front() == '.') continue;
            FileKind kind = entry.kind;
            const bool rollout = isRolloutName(entry.name);
            std::optional<FileStatus> status;
            if (kind == FileKind::unknown || rollout) {
                status = dir.statChild(entry.name);
                if (!status) continue;
                kind = status->kind;
            }
            Node::Item item;
            item.name = entry.name;
            if (kind == FileKind::directory) {
                if (depth + 1 > kMaxDepth) continue;
                // The subfolder's own node is kept (its watch and listing stay good).
                const auto old = std::find_if(node.items.begin(), node.items.end(), [&](const Node::Item& i) {
                    return i.folder && i.name == entry.name;
                });
                if (old != node.items.end()) {
                    item.folder = std::move(old->folder);
                } else {
                    item.folder = std::make_unique<Node>();
                    item.folder->name = entry.name;
                    item.folder->path = node.path + "/" + entry.name;
                }
            } else if (kind == FileKind::regular && rollout) {
                item.path = node.path + "/" + entry.name;
                item.status = std::move(status);
            } else {
                continue;
            }
            items.push_back(std::move(item));
        }
    }
    for (auto& old : node.items)
        if (old.folder) drop(*old.folder);  // subfolders that went
    node.items = std::move(items);
    if (identity) node.identity = *identity;
    // Unwatched (or unreadable) folders are read again next time.
    node.relist = !entries || node.watch == 0;
}

void CodexRolloutLogIndex::collect(Frame& frame, std::size_t depth, bool sweep,
                                   std::vector<CodexLogFile>& out) {
    if (frame.node.relist) relist(frame, depth);
    for (auto& item : frame.node.items) {
        if (item.folder) {
            Frame child{*item.folder, &frame};
            collect(child, depth + 1, sweep, out);
            continue;
        }
        const std::size_t index = logIndex_++;
        const bool swept = sweep && logCount_ > 0 &&
                           (index + logCount_ - sweepStart_ % logCount_) % logCount_ < kSweepPerCall;
        if (item.stale || swept || !item.status) {
            item.status = statPath(item.path, false);
            item.stale = false;
        }
        if (!item.status || item.status->kind != FileKind::regular) continue;
        out.push_back(CodexLogFile{item.path, item.status->modifiedAt, item.status->size, item.status->device,
                                   item.status->inode});
    }
}

std::vector<CodexLogFile> CodexRolloutLogIndex::logs(const std::string& root, bool sweep) {
    std::vector<CodexLogFile> out;
    applyChanges();
    const auto status = statPath(root, true);
    if (!status || status->kind != FileKind::directory) {
        if (root_) drop(*root_);
        root_.reset();
        return out;
    }
    if (root_ && (root_->path != root || !sameFolder(root_->identity, *status))) {
        drop(*root_);
        root_.reset();
    }
    if (!root_) {
        root_ = std::make_unique<Node>();
        root_->name = root;
        root_->path = root;
        root_->identity = *status;
    }
    out.reserve(logCount_);
    logIndex_ = 0;
    Frame top{*root_, nullptr};
    collect(top, 0, sweep, out);
    if (sweep) sweepStart_ = logCount_ > 0 ? (sweepStart_ + kSweepPerCall) % logCount_ : 0;
    logCount_ = logIndex_;
    return out;
}

}  // namespace kh
