#pragma once
// The one agent session chosen for exclusive mode, kept in the setting
// "exclusiveSelectedSessionId" (the empty string when none), which is what the router reads.
// Clears itself when the selected session is gone or ended (only after it was once seen alive,
// so a selection restored at launch survives until the monitors rediscover its session) and
// when the remembered device stays out of reach. Main thread only.

#include <QObject>

#include <map>
#include <optional>
#include <string>

#include "agents/hooks/hook_session.h"
#include "device/device_types.h"

namespace kh {

class SettingsStore;

class SessionSelectionStore : public QObject {
    Q_OBJECT
public:
    using SessionMap = std::map<std::string, HookSession>;

    explicit SessionSelectionStore(SettingsStore& settings, QObject* parent = nullptr);

    const std::optional<std::string>& selectedSessionId() const { return selected_; }
    // Every write stores and logs the value, even an unchanged one.
    void setSelectedSessionId(std::optional<std::string> id);
    void toggle(const std::string& sessionId);
    bool hasSeenSelectedSession() const { return hasSeen_; }

    // The presence check, run with the latest sessions of the hook store and the Codex monitor
    // whenever either publishes.
    void sessionsChanged(const SessionMap& hookSessions, const SessionMap& codexSessions);
    // The device check, run whenever the device link's state changes.
    void deviceLifecycleChanged(const DeviceLifecycleState& state);

    // Called once with the session that first confirms a restored selection (optional).
    std::function<void(const HookSession&)> onFirstRestore;

signals:
    void selectionChanged();

private:
    SettingsStore& settings_;
    std::optional<std::string> selected_;
    bool hasSeen_ = false;
};

}  // namespace kh
