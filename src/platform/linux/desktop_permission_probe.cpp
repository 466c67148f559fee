// The permission answers on a Linux desktop: the accessibility port's trust, a capture source of
// the sound server other than a monitor (`pactl list short sources`), and an owner of
// org.freedesktop.Notifications on the session bus. GNOME's control centre opens the panels.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>

#include <cstdlib>
#include <sstream>

#include "base/process_runner.h"
#include "platform/permission_probe.h"

namespace kh {

namespace {

// Upper bound for the blocking bus call, so an unresponsive bus holds the caller for three seconds
// at most.
constexpr int kBusTimeoutMs = 3000;

// True when a line of `pactl list short sources` names a source that is not a sink's monitor.
bool hasCaptureSource(const std::string& listing) {
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string index, name;
        // Rows with fewer than two fields, such as blank lines, name no source.
        if (!(fields >> index >> name)) continue;
        const std::string monitor = ".monitor";
        // The length test comes first because the subtraction is unsigned and would wrap for a
        // name shorter than the suffix.
        if (name.size() >= monitor.size() &&
            name.compare(name.size() - monitor.size(), monitor.size(), monitor) == 0)
            continue;
        return true;
    }
    return false;
}

// The desktop's name and the presence of the control centre are read once, at construction; the
// three status answers are worked out anew on each call.
class DesktopPermissionProbe final : public PermissionProbe {
public:
    explicit DesktopPermissionProbe(std::function<bool()> trusted) : trusted_(std::move(trusted)) {
        const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
        // An unset variable becomes an empty string, which matches no desktop; a std::string must
        // not be built from a null pointer.
        desktop_ = desktop ? desktop : "";
        controlCenter_ = findExecutable("gnome-control-center").has_value();
    }

    // An empty callback answers false, where calling it would throw.
    bool accessibilityTrusted() override { return trusted_ && trusted_(); }

    bool microphoneAvailable() override {
        ProcessOptions options;
        options.timeout = std::chrono::milliseconds(3000);
        const ProcessResult result = runProcess({"pactl", "list", "short", "sources"}, options);
        // A failed pactl run counts as no microphone, whatever it printed.
        return result.ok() && hasCaptureSource(result.out);
    }

    bool notificationServiceOwned() override {
        // The question goes to the bus itself, not to the notification service: NameHasOwner only
        // looks the name up and does not start a service to answer.
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
        call << QStringLiteral("org.freedesktop.Notifications");
        const QDBusReply<bool> reply = QDBusConnection::sessionBus().call(call, QDBus::Block, kBusTimeoutMs);
        // An error reply, a timeout or an absent session bus all read as "not owned".
        return reply.isValid() && reply.value();
    }

    std::optional<std::vector<std::string>> settingsPanelCommand(PermissionKind kind) const override {
        return gnomeSettingsPanelCommand(kind, desktop_, controlCenter_);
    }

private:
    std::function<bool()> trusted_;
    std::string desktop_;
    bool controlCenter_ = false;
};

}  // namespace

// Depends on its arguments alone, so the desktop and the installed state can be varied without
// touching the environment.
std::optional<std::vector<std::string>> gnomeSettingsPanelCommand(PermissionKind kind,
                                                                  const std::string& currentDesktop,
                                                                  bool controlCenterInstalled) {
    bool gnome = false;
    std::istringstream parts(currentDesktop);
    std::string part;
    // The variable is a colon-separated list: "ubuntu:GNOME" matches through its second part,
    // while "GNOME-Classic" alone does not, as whole parts are compared with case.
    while (std::getline(parts, part, ':'))
        if (part == "GNOME") gnome = true;
    if (!gnome || !controlCenterInstalled) return std::nullopt;
    // Also the panel for a kind that no case below names.
    const char* panel = "universal-access";
    switch (kind) {
        case PermissionKind::accessibility:
            panel = "universal-access";
            break;
        case PermissionKind::keyListening:
            panel = "keyboard";
            break;
        case PermissionKind::microphone:
            panel = "sound";
            break;
        case PermissionKind::notifications:
            panel = "notifications";
            break;
        case PermissionKind::bluetooth:
            panel = "bluetooth";
            break;
    }
    return std::vector<std::string>{"gnome-control-center", panel};
}

// The probe keeps the callback for its whole life, so whatever the callback refers to must live at
// least as long.
std::unique_ptr<PermissionProbe> makePermissionProbe(std::function<bool()> accessibilityTrusted) {
    return std::make_unique<DesktopPermissionProbe>(std::move(accessibilityTrusted));
}

}  // namespace kh
