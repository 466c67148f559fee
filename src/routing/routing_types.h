#pragma once
// Vocabulary of text routing: where an item came from, the routing mode, the control keys and
// the reasons an exclusive write can be refused.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kh {

// Producer of a routed item; the log name is the case name.
enum class InputSource { bleButtonA, bleButtonB, hotkey, text };
std::string_view logName(InputSource s);

// Free mode, or exclusive mode with the selected session id.
struct InputRoutingMode {
    std::optional<std::string> exclusiveSessionId;  // absent in free mode

    static InputRoutingMode free() { return {}; }
    static InputRoutingMode exclusive(std::string sessionId) { return {std::move(sessionId)}; }
    // The mode for a stored selection: a non-empty id is exclusive, a missing or empty one free.
    static InputRoutingMode fromStoredSelection(const std::optional<std::string>& stored);

    bool isExclusive() const { return exclusiveSessionId.has_value(); }
    // "free", or "exclusive(<first 8 characters of the id>)".
    std::string logForm() const;
    bool operator==(const InputRoutingMode&) const = default;
};

// Navigation keys a device can send, in their fixed order.
enum class ControlKey { enter, escape, doubleEscape, up, down, left, right, home, end, backspace, shiftTab };
std::string_view logName(ControlKey k);
// Bytes written into an agent's terminal for the key.
std::string_view payload(ControlKey k);

// Why an exclusive write was refused.
class FallbackReason {
public:
    enum class Kind {
        waitingForApproval,
        sessionEnded,
        sessionInvalid,
        ttyOpenFailed,
        ttyReused,
        ttyWriteFailed,
        permissionDenied,
        moorptyUnavailable,
        codexNotWrapped,
        exclusiveDeviceOffline,
        exclusiveRequiresDevice,
        exclusiveClearedUnsupported,
    };

    FallbackReason(Kind kind) : kind_(kind) {}  // NOLINT: plain cases convert implicitly
    static FallbackReason waitingForApproval(std::string toolName) {
        FallbackReason r(Kind::waitingForApproval);
        r.toolName_ = std::move(toolName);
        return r;
    }

    Kind kind() const { return kind_; }
    // Tool name of a waitingForApproval reason; empty otherwise.
    const std::string& toolName() const { return toolName_; }

    // The case name; "waitingForApproval(<tool>)" for the approval case.
    std::string logDescription() const;
    // Untranslated toast text; for the approval case a format holding "%1" for the tool name.
    std::string_view toastMessageKey() const;
    // The toast text: the key through `translate` (identity when empty), with the tool name filled in.
    std::string toastMessage(const std::function<std::string(std::string_view)>& translate = {}) const;

    bool operator==(const FallbackReason&) const = default;

private:
    Kind kind_;
    std::string toolName_;
};

}  // namespace kh
