/*
 * Keeps a list of the conversations in a chat application's sidebar, read through its accessible
 * tree, and opens one of them on request. Scans run at intervals on a worker queue and post their
 * result to the main thread, where the list and availability change and the signals go out.
 * Opening activates the application, waits, then finds and presses the row on a second queue;
 * success leads to a new scan. Workers get shared copies of what they need, and each posted result
 * checks alive_ before touching the monitor.
 */
#include "scenes/actions/chatgpt_conversation_monitor.h"

#include <algorithm>
#include <deque>
#include <thread>

#include "base/app_paths.h"
#include "base/atomic_file.h"
#include "base/debug_log.h"
#include "base/serial_queue.h"

namespace kh {

namespace {

using Availability = ChatGPTConversationAvailability;

void logLine(const std::string& text) {
    debugLog("[ChatGPTConversation] " + text);
}

class AbsentChatGPTTree final : public ChatGPTAccessibleTree {
public:
    // Reports trust so that scan() gets past its first check and ends with appNotRunning instead
    // of accessibilityDenied.
    bool trusted() const override { return true; }
    std::optional<std::string> runningApplication() override { return std::nullopt; }
    std::optional<std::vector<AccessibleNodeRef>> windows(const std::string&) override {
        return std::nullopt;
    }
    std::vector<AccessibleNodeRef> children(AccessibleNodeRef) override { return {}; }
    std::string text(AccessibleNodeRef, const char*) override { return {}; }
    bool selected(AccessibleNodeRef) override { return false; }
    std::optional<AccessiblePoint> position(AccessibleNodeRef) override { return std::nullopt; }
    std::optional<AccessiblePoint> size(AccessibleNodeRef) override { return std::nullopt; }
    int press(AccessibleNodeRef) override { return -1; }
    void activate(const std::string&) override {}
    bool click(AccessiblePoint) override { return false; }
};

}  // namespace

std::unique_ptr<ChatGPTAccessibleTree> makeChatGPTAccessibleTree() {
    return std::make_unique<AbsentChatGPTTree>();
}

// ---------------------------------------------------------------------------------------------
// The Codex index

std::set<std::string> CodexTitleCache::titles(const std::filesystem::path& codexHome) {
    // Parses the index only when its size or modification time has changed since the last load, as
    // every scan asks for the titles.
    const auto file = codexHome / "session_index.jsonl";
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    // Without a readable size the cache is emptied, so a file that appears later is loaded
    // whatever its size and time.
    if (ec) {
        std::lock_guard lock(mutex_);
        size_.reset();
        time_.reset();
        titles_.clear();
        return {};
    }
    const auto time = std::filesystem::last_write_time(file, ec);
    // Held during the read as well: a second caller waits and then finds the fresh entry instead
    // of loading the file again.
    std::lock_guard lock(mutex_);
    if (!ec && size_ == size && time_ == time) return titles_;
    const auto text = readWholeFile(file);
    ++reads_;
    titles_ = text ? codexWorkTitlesFromIndex(*text) : std::set<std::string>{};
    // This size was taken before the read. If the file grew in between, the next call sees a
    // different size and loads it again.
    size_ = size;
    if (ec)
        time_.reset();
    else
        time_ = time;
    return titles_;
}

int CodexTitleCache::reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
}

// ---------------------------------------------------------------------------------------------
// Reading the tree

std::vector<AccessibleNodeRef> ChatGPTConversationMonitor::traversedElements(
    ChatGPTAccessibleTree& tree, const std::vector<AccessibleNodeRef>& roots) {
    // Walks breadth first from the roots at depth 0, so upper levels are kept when kMaxElements
    // cuts the walk short. The order matters: pressConversation() counts equal titles in it.
    struct Entry {
        AccessibleNodeRef node;
        int depth;
    };
    std::deque<Entry> queue;
    for (const auto& r : roots)
        queue.push_back({r, 0});
    std::vector<AccessibleNodeRef> out;
    while (!queue.empty() && out.size() < kMaxElements) {
        const Entry e = queue.front();
        queue.pop_front();
        out.push_back(e.node);
        // Leaves before the children of the last element are requested, as they could not be
        // listed any more.
        if (out.size() == kMaxElements) break;
        // Nodes one level below kMaxExpandedDepth are still listed, but their own children are not
        // read.
        if (e.depth <= kMaxExpandedDepth)
            for (const auto& child : tree.children(e.node))
                queue.push_back({child, e.depth + 1});
    }
    return out;
}

ChatGPTConversationCandidate ChatGPTConversationMonitor::makeCandidate(ChatGPTAccessibleTree& tree,
                                                                       AccessibleNodeRef node) {
    // Collects the descriptions of three levels below the node, each level built from the one
    // before. The node's own description is not included, and equal texts merge in the set.
    ChatGPTConversationCandidate c;
    std::vector<AccessibleNodeRef> level{node};
    for (int depth = 1; depth <= 3; ++depth) {
        std::vector<AccessibleNodeRef> next;
        for (const auto& n : level)
            for (const auto& child : tree.children(n))
                next.push_back(child);
        for (const auto& n : next)
            if (auto d = tree.text(n, "AXDescription"); !d.empty())
                c.descendantDescriptions.insert(std::move(d));
        level = std::move(next);
    }
    c.role = tree.text(node, "AXRole");
    c.title = tree.text(node, "AXTitle");
    c.isSelected = tree.selected(node);
    return c;
}

std::vector<ChatGPTConversationCandidate> ChatGPTConversationMonitor::sidebarCandidates(
    ChatGPTAccessibleTree& tree, const std::vector<AccessibleNodeRef>& windows) {
    std::vector<ChatGPTConversationCandidate> out;
    for (const auto& node : traversedElements(tree, windows)) {
        // These two reads sort out most nodes before makeCandidate() reads three levels of
        // children for a row.
        if (tree.text(node, "AXRole") != "AXButton" || tree.text(node, "AXTitle").empty()) continue;
        auto c = makeCandidate(tree, node);
        if (ChatGPTConversationClassifier::isConversationRow(c)) out.push_back(std::move(c));
    }
    return out;
}

// Uses only its arguments, so it can run on the worker. The checks go from the outside in, and the
// first that fails names the availability: trust, running application, windows, then rows.
// Unreadable windows and an empty window list both give scanFailed; windows without a recognised
// conversation give sidebarUnavailable.
ChatGPTConversationMonitor::ScanResult ChatGPTConversationMonitor::scan(
    ChatGPTAccessibleTree& tree, const std::set<std::string>& codexTitles) {
    if (!tree.trusted()) return {Availability::accessibilityDenied, {}};
    const auto app = tree.runningApplication();
    if (!app) return {Availability::appNotRunning, {}};
    const auto windows = tree.windows(*app);
    if (!windows || windows->empty()) return {Availability::scanFailed, {}};
    auto list = ChatGPTConversationClassifier::conversations(sidebarCandidates(tree, *windows), codexTitles);
    if (list.empty()) return {Availability::sidebarUnavailable, {}};
    return {Availability::ready, std::move(list)};
}

bool ChatGPTConversationMonitor::clickConversationRow(ChatGPTAccessibleTree& tree, AccessibleNodeRef row) {
    const auto pos = tree.position(row);
    const auto size = tree.size(row);
    if (!pos || !size || size->x <= 1 || size->y <= 1) return false;
    const double w = size->x;
    // Aims at 35 % of the width, but at least 36 from the left edge and at least 12 short of the
    // right one. A width of 200 gives 70, a width of 60 gives 36 instead of 21, and a width of 40
    // gives 28.
    const AccessiblePoint at{pos->x + std::min(w - 12, std::max(w * 0.35, 36.0)), pos->y + size->y * 0.5};
    return tree.click(at);
}

// Searches the tree afresh, because a cached conversation is known by title and occurrence and not
// by a node. It presses the row, checks whether it became selected, and otherwise clicks at its
// coordinates.
bool ChatGPTConversationMonitor::pressConversation(
    ChatGPTAccessibleTree& tree, const std::string& title, int occurrence,
    const std::function<void(std::chrono::milliseconds)>& sleep) {
    if (!tree.trusted()) return false;
    const auto app = tree.runningApplication();
    if (!app) return false;
    const auto windows = tree.windows(*app);
    if (!windows) return false;
    const std::string target = ChatGPTConversationClassifier::titleKey(title);
    int matches = 0;
    for (const auto& node : traversedElements(tree, *windows)) {
        if (tree.text(node, "AXRole") != "AXButton" ||
            ChatGPTConversationClassifier::titleKey(tree.text(node, "AXTitle")) != target)
            continue;
        const auto c = makeCandidate(tree, node);
        // Tested before counting, so that another button with the same title does not shift the
        // occurrence.
        if (!ChatGPTConversationClassifier::isConversationRow(c)) continue;
        // Occurrences count from 0: for occurrence 1 the first matching row is passed over and the
        // second is pressed.
        if (matches != occurrence) {
            ++matches;
            continue;
        }
        if (c.isSelected) return true;
        const int result = tree.press(node);
        if (sleep)
            sleep(std::chrono::milliseconds(100));
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // The selection decides, not the result code of the press, which is only logged.
        if (tree.selected(node)) return true;
        const bool clicked = clickConversationRow(tree, node);
        logLine("AXPress result=" + std::to_string(result) +
                " selected=false coordinateFallback=" + (clicked ? "true" : "false"));
        // True here means that the click was posted; the selection is not read again after it.
        return clicked;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// The monitor

ChatGPTConversationMonitor::ChatGPTConversationMonitor(std::shared_ptr<ChatGPTAccessibleTree> tree,
                                                       Options options, QObject* parent)
    : QObject(parent),
      tree_(std::move(tree)),
      options_(std::move(options)),
      clock_(options_.clock ? *options_.clock : Clock::instance()),
      scanQueue_(std::make_unique<SerialQueue>("chatgpt-scan")),
      pressQueue_(std::make_unique<SerialQueue>("chatgpt-press")) {}

ChatGPTConversationMonitor::~ChatGPTConversationMonitor() {
    if (timer_) clock_.cancel(*timer_);
    // Expires the weak copies before the queues go, so results that the last jobs post to the main
    // thread are dropped there.
    alive_.reset();
    // The queues finish their jobs (which hold the tree, not this object) before they go.
    scanQueue_.reset();
    pressQueue_.reset();
}

std::filesystem::path ChatGPTConversationMonitor::codexHome() const {
    return options_.codexHome ? options_.codexHome() : AppPaths::codexHome();
}

void ChatGPTConversationMonitor::start() {
    // The timer handle marks the monitor as started, so a second call changes nothing. The first
    // scan runs at once instead of after an interval.
    if (timer_) return;
    rescan();
    std::weak_ptr<int> alive = alive_;
    timer_ = clock_.repeating(kRescanInterval, [this, alive] {
        if (alive.lock()) rescan();
    });
}

void ChatGPTConversationMonitor::rescan() {
    // One scan at a time: a request during a running scan is dropped, not queued.
    if (scanInFlight_) return;
    scanInFlight_ = true;
    emit changed();
    // The worker holds the tree and the cache, never this object: the result is dropped on the
    // main thread once the monitor is gone.
    std::weak_ptr<int> alive = alive_;
    // The home directory is worked out here, on the calling thread, because codexHome() reads
    // members of the monitor.
    scanQueue_->post([this, alive, tree = tree_, cache = codexTitles_, home = codexHome()] {
        ScanResult result = scan(*tree, cache->titles(home));
        postToMain([this, alive, result = std::move(result)] {
            if (!alive.lock()) return;
            scanInFlight_ = false;
            const auto before = view();
            availability_ = result.availability;
            // Only a missing application empties the list. After the other failures the last good
            // list stays, beside an availability that says it is not current.
            if (result.availability == Availability::appNotRunning) conversations_.clear();
            if (result.availability == Availability::ready) {
                conversations_ = result.conversations;
                lastUpdated_ = clock_.now();
            }
            // A scan runs every few seconds for the life of the process: its line is written
            // when what it found changed, not on every scan of an idle desktop.
            const std::pair found{result.availability, result.conversations.size()};
            if (lastLoggedScan_ != found) {
                lastLoggedScan_ = found;
                logLine("scan availability=" + std::string(toRaw(result.availability)) +
                        " conversations=" + std::to_string(result.conversations.size()));
            }
            emit changed();
            // The signal changed goes out at the start and end of every scan; this one only when
            // the availability or the list differs from before.
            if (before.availability != availability_ || before.conversations != conversations_)
                emit conversationsChanged();
        });
    });
}

// Looks only in the cached list. True means that the request was taken up; whether the row was
// really opened shows later, in the log and the availability.
bool ChatGPTConversationMonitor::openConversation(const std::string& id) {
    const auto it =
        std::find_if(conversations_.begin(), conversations_.end(), [&](const auto& c) { return c.id == id; });
    if (it == conversations_.end()) {
        logLine("device open missing cached id=" + id);
        return false;
    }
    logLine("device open requested id=" + id);
    open(*it);
    return true;
}

// The conversation is copied into each step, since a scan may replace conversations_ during the
// delay. The press runs on a worker because it walks the tree and sleeps.
void ChatGPTConversationMonitor::open(const ChatGPTConversation& conversation) {
    if (const auto app = tree_->runningApplication()) tree_->activate(*app);
    std::weak_ptr<int> alive = alive_;
    clock_.singleShot(kOpenDelay, [this, alive, conversation] {
        if (!alive.lock()) return;
        pressQueue_->post([this, alive, tree = tree_, sleep = options_.sleep, conversation] {
            const bool ok = pressConversation(*tree, conversation.title, conversation.occurrence, sleep);
            postToMain([this, alive, ok, conversation] {
                if (!alive.lock()) return;
                const std::string what =
                    " title=" + conversation.title + " occurrence=" + std::to_string(conversation.occurrence);
                if (ok) {
                    logLine("open succeeded" + what);
                    clock_.singleShot(kRescanAfterOpen, [this, alive] {
                        if (alive.lock()) rescan();
                    });
                } else {
                    // A failed press marks the sidebar as unavailable until the next scan result
                    // sets the availability anew; the cached list is kept. Remembering the earlier
                    // state avoids a second conversationsChanged for repeated failures.
                    const bool was = availability_ == Availability::sidebarUnavailable;
                    availability_ = Availability::sidebarUnavailable;
                    logLine("open failed" + what);
                    emit changed();
                    if (!was) emit conversationsChanged();
                }
            });
        });
    });
}

}  // namespace kh
