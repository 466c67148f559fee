#pragma once
// The ChatGPT (or Codex) desktop application's accessible tree, as far as the conversation monitor
// reads and presses it. Reads may run on a worker thread; an unreadable attribute is empty,
// false or none. No such application exists on Linux: its adapter reports that none is running.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kh {

struct AccessibleNodeRef {
    std::uint64_t id = 0;
    bool operator==(const AccessibleNodeRef&) const = default;
};

struct AccessiblePoint {
    double x = 0, y = 0;
};

class ChatGPTAccessibleTree {
public:
    virtual ~ChatGPTAccessibleTree() = default;
    virtual bool trusted() const = 0;
    // The running application: "com.openai.codex" first, else "com.openai.chat"; none when neither runs.
    virtual std::optional<std::string> runningApplication() = 0;
    // Its windows; none when they cannot be read.
    virtual std::optional<std::vector<AccessibleNodeRef>> windows(const std::string& app) = 0;
    virtual std::vector<AccessibleNodeRef> children(AccessibleNodeRef node) = 0;
    // "AXRole", "AXTitle", "AXDescription"; empty when unreadable.
    virtual std::string text(AccessibleNodeRef node, const char* attribute) = 0;
    // "AXSelected"; false when unreadable.
    virtual bool selected(AccessibleNodeRef node) = 0;
    virtual std::optional<AccessiblePoint> position(AccessibleNodeRef node) = 0;
    virtual std::optional<AccessiblePoint> size(AccessibleNodeRef node) = 0;
    // Performs "AXPress"; the interface's result code (0 success).
    virtual int press(AccessibleNodeRef node) = 0;
    // Unhides and activates the application (main thread).
    virtual void activate(const std::string& app) = 0;
    // Posts a left click (moved, down, up) at a point in screen coordinates; false when not posted.
    virtual bool click(AccessiblePoint at) = 0;
};

// This desktop's adapter: the ChatGPT and Codex desktop applications do not exist here.
std::unique_ptr<ChatGPTAccessibleTree> makeChatGPTAccessibleTree();

}  // namespace kh
