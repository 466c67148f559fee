/*
 * Holds the selected session id and keeps the setting in step with it. The constructor, toggle and
 * the two automatic checks all go through setSelectedSessionId, which updates the member and the
 * setting before it emits selectionChanged, so a listener already finds the new value in both. The
 * automatic checks do nothing without a selection and can only clear one, not choose another.
 */
#include "routing/session_selection_store.h"

#include <QLoggingCategory>

#include "base/debug_log.h"
#include "base/settings.h"
#include "base/text_utf8.h"

Q_LOGGING_CATEGORY(lcSelection, "com.brightmoor.KestreliaHost.Selection")

namespace kh {

namespace {

const char* lifecycleName(DeviceLifecycleState::Kind k) {
    switch (k) {
        case DeviceLifecycleState::Kind::memorizedReconnecting:
            return "memorizedReconnecting";
        case DeviceLifecycleState::Kind::noMemory:
            return "noMemory";
        case DeviceLifecycleState::Kind::memorizedConnected:
            return "memorizedConnected";
        case DeviceLifecycleState::Kind::memorizedWaiting:
            return "memorizedWaiting";
        case DeviceLifecycleState::Kind::memorizedFailed:
            return "memorizedFailed";
    }
    return "";
}

}  // namespace

SessionSelectionStore::SessionSelectionStore(SettingsStore& settings, QObject* parent)
    : QObject(parent), settings_(settings) {
    auto stored = settings_.optionalString("exclusiveSelectedSessionId");
    // The setting uses the empty string for none; left as it is, "" would count as a selected
    // session.
    if (stored && stored->empty()) stored.reset();
    // Writes the loaded value back as well. The signal reaches nobody yet, since the object is
    // still being constructed.
    setSelectedSessionId(stored);
}

void SessionSelectionStore::setSelectedSessionId(std::optional<std::string> id) {
    selected_ = std::move(id);
    settings_.set("exclusiveSelectedSessionId", selected_.value_or(""));
    qCInfo(lcSelection, "selection -> %s",
           selected_ ? utf8::firstCodePoints(*selected_, 8).c_str() : "<none>");
    emit selectionChanged();
}

void SessionSelectionStore::toggle(const std::string& sessionId) {
    // An empty optional never equals a string, so with nothing selected this goes on to select.
    if (selected_ == sessionId) {
        debugLog("[Selection] clear (explicit)");
        setSelectedSessionId(std::nullopt);
    } else {
        debugLog("[Selection] select sid=" + utf8::firstCodePoints(sessionId, 8));
        setSelectedSessionId(sessionId);
    }
}

void SessionSelectionStore::sessionsChanged(const SessionMap& hookSessions, const SessionMap& codexSessions) {
    if (!selected_) return;
    const std::string sid = *selected_;
    // The id prefix alone picks the map; an id is not looked up in the other one.
    const SessionMap& map = sid.rfind("codex-", 0) == 0 ? codexSessions : hookSessions;
    const auto it = map.find(sid);
    // A session that is still listed but has ended counts as gone.
    if (it != map.end() && !it->second.phase.is(SessionPhase::Kind::ended)) {
        // The flag is set before the callback and not reset, so onFirstRestore runs at most once
        // per store.
        const bool first = !hasSeen_;
        hasSeen_ = true;
        if (first) {
            qCInfo(lcSelection, "restored selection %s confirmed", utf8::firstCodePoints(sid, 8).c_str());
            if (onFirstRestore) onFirstRestore(it->second);
        }
        return;
    }
    // Before the first sighting neither absence nor an ended phase clears the selection.
    if (!hasSeen_) return;
    const std::string reason = it != map.end() ? "phaseEnded" : "notInStore";
    const std::string lastPhase = it != map.end() ? it->second.phase.description() : "<absent>";
    qCInfo(lcSelection, "selected session %s gone — clearing reason=%s lastPhase=%s",
           utf8::firstCodePoints(sid, 8).c_str(), reason.c_str(), lastPhase.c_str());
    debugLog("[Selection] auto-clear sid=" + utf8::firstCodePoints(sid, 8) + " reason=" + reason +
             " lastPhase=" + lastPhase);
    setSelectedSessionId(std::nullopt);
}

void SessionSelectionStore::deviceLifecycleChanged(const DeviceLifecycleState& state) {
    if (!selected_) return;
    // Only waiting and failed clear the selection; while the device is reconnecting, connected or
    // not remembered, it stays.
    if (state.kind != DeviceLifecycleState::Kind::memorizedWaiting &&
        state.kind != DeviceLifecycleState::Kind::memorizedFailed)
        return;
    const char* name = lifecycleName(state.kind);
    qCInfo(lcSelection, "device lifecycle = %s — clearing exclusive selection", name);
    debugLog(std::string("[Selection] lifecycle-clear state=") + name);
    setSelectedSessionId(std::nullopt);
}

}  // namespace kh
