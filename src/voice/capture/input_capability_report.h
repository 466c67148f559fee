#pragma once
// What the user has to know about the hotkey and typing in this session: one line for each, and
// what to do where the desktop offers no way (bind the toggle command, allow the keyboard, paste
// by hand). Pure: the texts are localisation keys (AppL10n, "%@" for the command); the
// permissions page and first-run screens show them, the start-up log writes them.

#include <string>
#include <vector>

#include "platform/input_session.h"

namespace kh {

struct InputCapabilityReport {
    std::string hotkeyKey;              // how the hotkey works here
    std::string typingKey;              // how texts reach other applications here
    std::vector<std::string> todoKeys;  // what the user must do (may hold "%@": the command)
    bool needsUserAction() const { return !todoKeys.empty(); }
    bool operator==(const InputCapabilityReport&) const = default;
};

InputCapabilityReport makeInputCapabilityReport(const InputCapabilities& capabilities);

// One plain line for the debug log ("[InputCapabilities] session=wayland desktop=GNOME
// hotkey=toggleCommand typing=portalRemoteDesktop").
std::string inputCapabilitiesLogLine(const InputCapabilities& capabilities);

}  // namespace kh
