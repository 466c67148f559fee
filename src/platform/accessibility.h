#pragma once
// Reading and changing the focused text field of other applications. Text offsets count UTF-16
// code units, as the system's text ranges do.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QObject;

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
    std::string role;      // e.g. "AXTextField", "AXTextArea", "AXComboBox"; the native role otherwise
    std::string subrole;   // "AXSecureTextField" for password fields
    std::string identity;  // stable while the element lives (on AT-SPI: bus name and object path)
};

// A screen rectangle in pixels, y growing downwards.
struct ScreenRect {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const ScreenRect&) const = default;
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
    // Runs `changed` on the main thread, while `receiver` lives, each time the desktop announces
    // that the trust may have changed (read it again with isTrusted). Any number of receivers;
    // nothing runs where the desktop announces nothing.
    virtual void watchTrust(QObject* /*receiver*/, std::function<void()> /*changed*/) {}
    virtual std::optional<FocusedApplication> focusedApplication() = 0;
    virtual std::optional<AccessibleElement> focusedElement() = 0;
    virtual std::optional<std::string> value(const AccessibleElement& element) = 0;
    virtual bool setValue(const AccessibleElement& element, const std::string& utf8) = 0;
    virtual std::optional<TextRange> selectedRange(const AccessibleElement& element) = 0;
    virtual bool setSelectedRange(const AccessibleElement& element, TextRange range) = 0;

    // Text fields in detail (absent or false where the adapter cannot tell).
    virtual bool isValueSettable(const AccessibleElement&) { return false; }
    virtual bool isSelectedTextSettable(const AccessibleElement&) { return false; }
    // Replaces the selected text (the selection set just before) with `utf8`.
    virtual bool setSelectedText(const AccessibleElement&, const std::string&) { return false; }
    virtual std::optional<ScreenRect> frame(const AccessibleElement&) { return std::nullopt; }
    // Gives the element the keyboard focus within its window; false when it cannot take it.
    virtual bool setFocused(const AccessibleElement&) { return false; }
    // The same element: equal identities when both are known, else equal handles.
    virtual bool sameElement(const AccessibleElement& a, const AccessibleElement& b) {
        if (!a.identity.empty() && !b.identity.empty()) return a.identity == b.identity;
        return a.handle == b.handle;
    }
};

std::unique_ptr<Accessibility> makeAccessibility();  // linux/ adapter

}  // namespace kh
