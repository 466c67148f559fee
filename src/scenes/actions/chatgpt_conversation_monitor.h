#pragma once
// ChatGPTConversationMonitor: follows the ordinary chats in the ChatGPT desktop application's
// sidebar (every 4 s, through its accessible tree, off the main thread), leaves out the rows that
// are Codex work threads, and opens one on request (press, then a click on the row as fallback).
//
// Members are touched on the main thread only; scans and presses run on worker queues and only
// read the tree and the Codex index. Log lines go to the debug log under "[ChatGPTConversation]".

#include <QObject>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "scenes/actions/chatgpt_accessible_tree.h"
#include "scenes/chatgpt_conversation.h"

namespace kh {

class SerialQueue;

// The Codex index's thread names, read again only when the file's size or time changed.
class CodexTitleCache {
public:
    std::set<std::string> titles(const std::filesystem::path& codexHome);
    int reads() const;  // For tests: how often the file was read

private:
    mutable std::mutex mutex_;
    std::optional<std::uintmax_t> size_;
    std::optional<std::filesystem::file_time_type> time_;
    std::set<std::string> titles_;
    int reads_ = 0;
};

class ChatGPTConversationMonitor : public QObject {
    Q_OBJECT
public:
    static constexpr std::size_t kMaxElements = 6000;
    static constexpr int kMaxExpandedDepth = 35;
    static constexpr Millis kRescanInterval{4000};
    static constexpr Millis kOpenDelay{180};
    static constexpr Millis kRescanAfterOpen{800};

    struct Options {
        Clock* clock = nullptr;                            // Clock::instance() when null
        std::function<std::filesystem::path()> codexHome;  // AppPaths::codexHome() when empty
        // The press's wait before it reads the row's state again (a worker-thread sleep).
        std::function<void(std::chrono::milliseconds)> sleep;
    };

    ChatGPTConversationMonitor(std::shared_ptr<ChatGPTAccessibleTree> tree, Options options,
                               QObject* parent = nullptr);
    ~ChatGPTConversationMonitor() override;

    void start();
    void rescan();
    bool openConversation(const std::string& id);
    void open(const ChatGPTConversation& conversation);

    const std::vector<ChatGPTConversation>& conversations() const { return conversations_; }
    ChatGPTConversationAvailability availability() const { return availability_; }
    bool isScanning() const { return scanInFlight_; }
    std::optional<WallTime> lastUpdated() const { return lastUpdated_; }
    ChatGPTConversationsView view() const { return {availability_, conversations_}; }

    // The work of a scan and a press, safe off the main thread.
    struct ScanResult {
        ChatGPTConversationAvailability availability = ChatGPTConversationAvailability::appNotRunning;
        std::vector<ChatGPTConversation> conversations;
    };
    static ScanResult scan(ChatGPTAccessibleTree& tree, const std::set<std::string>& codexTitles);
    // Breadth first from the roots: at most 6,000 elements, children read down to depth 35.
    static std::vector<AccessibleNodeRef> traversedElements(ChatGPTAccessibleTree& tree,
                                                            const std::vector<AccessibleNodeRef>& roots);
    static ChatGPTConversationCandidate makeCandidate(ChatGPTAccessibleTree& tree, AccessibleNodeRef node);
    static std::vector<ChatGPTConversationCandidate> sidebarCandidates(
        ChatGPTAccessibleTree& tree, const std::vector<AccessibleNodeRef>& windows);
    static bool pressConversation(ChatGPTAccessibleTree& tree, const std::string& title, int occurrence,
                                  const std::function<void(std::chrono::milliseconds)>& sleep);
    static bool clickConversationRow(ChatGPTAccessibleTree& tree, AccessibleNodeRef row);

signals:
    // Any published value changed (also the scanning flag).
    void changed();
    // The list or the availability changed.
    void conversationsChanged();

private:
    std::filesystem::path codexHome() const;

    std::shared_ptr<ChatGPTAccessibleTree> tree_;
    Options options_;
    Clock& clock_;
    std::shared_ptr<CodexTitleCache> codexTitles_ = std::make_shared<CodexTitleCache>();
    std::unique_ptr<SerialQueue> scanQueue_;
    std::unique_ptr<SerialQueue> pressQueue_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    std::optional<TimerId> timer_;

    std::vector<ChatGPTConversation> conversations_;
    ChatGPTConversationAvailability availability_ = ChatGPTConversationAvailability::appNotRunning;
    bool scanInFlight_ = false;
    std::optional<WallTime> lastUpdated_;
    // What the last logged scan found: a scan that finds the same is not logged again.
    std::optional<std::pair<ChatGPTConversationAvailability, std::size_t>> lastLoggedScan_;
};

}  // namespace kh
