#pragma once
// Reading and changing the focused text field of other applications. Text offsets count UTF-16
// code units, as the system's text ranges do.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace kh {

struct FocusedApplication {
    int pid = 0;
    std::string appId;
    std::string name;
};

// An opaque reference to a user-interface element, valid while the element exists.
struct AccessibleElement {
    std::uint64_t handle = 0;
    int pid = 0;
    std::string role;  // e.g. "AXTextField", "AXTextArea"
};

struct TextRange {
    std::size_t location = 0;  // UTF-16 units
    std::size_t length = 0;    // UTF-16 units
};

class Accessibility {
public:
    virtual ~Accessibility() = default;
    virtual bool isTrusted() const = 0;
    // Asks the user to grant access (shows the system's prompt where there is one).
    virtual bool requestTrust() = 0;
    virtual std::optional<FocusedApplication> focusedApplication() = 0;
    virtual std::optional<AccessibleElement> focusedElement() = 0;
    virtual std::optional<std::string> value(const AccessibleElement& element) = 0;
    virtual bool setValue(const AccessibleElement& element, const std::string& utf8) = 0;
    virtual std::optional<TextRange> selectedRange(const AccessibleElement& element) = 0;
    virtual bool setSelectedRange(const AccessibleElement& element, TextRange range) = 0;
};

std::unique_ptr<Accessibility> makeAccessibility();  // linux/ adapter

}  // namespace kh
