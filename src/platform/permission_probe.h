#pragma once
// The answers behind the permissions page that need a round trip to another process: whether
// the process is trusted for accessibility (AT-SPI), whether a microphone source exists (the sound
// server) and whether a notification service owns its bus name. Every call may block for a while
// (D-Bus, PulseAudio): callers run them on a worker thread, never on the main thread. Also the
// desktop's settings panel for each permission.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kh {

enum class PermissionKind { accessibility, keyListening, microphone, notifications, bluetooth };

class PermissionProbe {
public:
    virtual ~PermissionProbe() = default;
    // Blocking; thread-safe.
    virtual bool accessibilityTrusted() = 0;
    virtual bool microphoneAvailable() = 0;
    virtual bool notificationServiceOwned() = 0;
    // The command that opens the desktop's settings panel for `kind`; none where the desktop has
    // no such panel (the page's button then does nothing).
    virtual std::optional<std::vector<std::string>> settingsPanelCommand(PermissionKind kind) const = 0;
};

// The GNOME settings panel of each permission ("gnome-control-center sound"); none elsewhere.
// `currentDesktop` is XDG_CURRENT_DESKTOP (a colon-separated list).
std::optional<std::vector<std::string>> gnomeSettingsPanelCommand(PermissionKind kind,
                                                                  const std::string& currentDesktop,
                                                                  bool controlCenterInstalled);

// The Linux adapter. `accessibilityTrusted` is the Accessibility port's answer (thread-safe).
std::unique_ptr<PermissionProbe> makePermissionProbe(std::function<bool()> accessibilityTrusted);

}  // namespace kh
