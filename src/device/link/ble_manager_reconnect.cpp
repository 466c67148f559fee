// Automatic reconnection to the remembered device: a run of ten fast attempts with growing
// pauses, then the pending wait (one connect without a time-out).

#include "base/ids_time.h"
#include "base/settings.h"
#include "device/link/ble_log.h"
#include "device/link/ble_manager.h"
#include "device/link/device_event_log.h"

#include <algorithm>
#include <array>

namespace kh {

namespace {

// Tries to get the remembered device back without the user. Each fast attempt ends in a
// connection, a failure report or the 3-second time-out, and the latter two lead to
// scheduleNextAttemptOrGiveUp, which sets the next timer or starts the pending wait. The attempt
// counter drives the whole run, so starting over means setting it to 0 first.
constexpr Millis kAttemptTimeout{3'000};
constexpr Millis kPendingRestart{2'000};
// Indexed by the number of attempts made, so the pause after attempt 1 is the second entry: 2, 3,
// 5, 8 and then 10 seconds for attempts 5 to 9.
constexpr std::array<int, 6> kDelaySeconds{2, 2, 3, 5, 8, 10};

}  // namespace

void BLEManager::attemptAutoReconnect() {
    if (!central_) return;
    const auto remembered = rememberedUuid();
    if (!remembered || !isUuid(*remembered)) return;
    if (central_->powerState() != BlePowerState::poweredOn ||
        connectionState_ == BLEConnectionState::connected)
        return;
    Busy busy(*this);
    // Counted before the lookup, so a device the platform cannot supply still uses up an attempt
    // and the run comes to an end.
    ++autoReconnectAttempts_;
    bleInfo("Auto-reconnect: attempt " + std::to_string(autoReconnectAttempts_) + "/10");
    const auto known = central_->knownPeripherals({*remembered});
    if (known.empty()) {
        bleInfo("Auto-reconnect: device not retrievable");
        scheduleNextAttemptOrGiveUp();
        notifyChanged();
        return;
    }
    const BlePeripheralInfo p = known.front();
    notePeripheral(p);
    connectingPeripheral_ = p.id;
    connectionState_ = BLEConnectionState::connecting;
    central_->connect(p.id);
    cancelTimer(connectTimeoutTimer_);
    const std::string id = p.id;
    connectTimeoutTimer_ = after(kAttemptTimeout, [this, id] {
        connectTimeoutTimer_.reset();
        if (connectionState_ != BLEConnectionState::connecting) return;
        bleInfo("Auto-reconnect: connection timed out");
        // Without this flag the disconnect report would count as an unexpected drop and set the
        // counter back to 0, so the run would never reach its tenth attempt.
        isTimeoutCancel_ = true;
        if (central_) central_->cancelConnection(id);
        connectionState_ = BLEConnectionState::disconnected;
        scheduleNextAttemptOrGiveUp();
        notifyChanged();
    });
    notifyChanged();
}

void BLEManager::scheduleNextAttemptOrGiveUp() {
    const int n = autoReconnectAttempts_;
    // True once the tenth attempt has ended.
    if (n > 9) {
        bleInfo("Auto-reconnect: fast attempts exhausted, switching to pending wait");
        cancelTimer(autoReconnectTimer_);
        cancelTimer(connectTimeoutTimer_);
        connectionState_ = BLEConnectionState::disconnected;
        startPendingWait();
        notifyChanged();
        return;
    }
    const int seconds = std::min(kDelaySeconds[static_cast<std::size_t>(std::clamp(n, 0, 5))], 10);
    bleInfo("Auto-reconnect: next attempt in " + fixed(seconds, 6) + "s");
    cancelTimer(autoReconnectTimer_);
    autoReconnectTimer_ = after(Millis(seconds * 1000), [this] {
        autoReconnectTimer_.reset();
        attemptAutoReconnect();
    });
}

// Leaves connectionState_ and connectingPeripheral_ as they are, so a wait alone does not block a
// scan or a manual connect. No time-out is set either: the request stands until it connects, fails
// or is cancelled.
void BLEManager::startPendingWait() {
    if (!central_ || central_->powerState() != BlePowerState::poweredOn ||
        connectionState_ == BLEConnectionState::connected)
        return;
    const auto remembered = rememberedUuid();
    if (!remembered || !isUuid(*remembered)) return;
    const auto known = central_->knownPeripherals({*remembered});
    if (known.empty()) {
        bleInfo("Pending wait: device not retrievable \u2014 falling back to failed");
        return;
    }
    const BlePeripheralInfo p = known.front();
    notePeripheral(p);
    pendingPeripheral_ = p.id;
    isPendingWait_ = true;
    DeviceEventLog::logEvent("PENDING_WAIT start");
    central_->connect(p.id);
    bleInfo("Pending wait: indefinite connect issued, waiting for device to appear");
    notifyChanged();
}

void BLEManager::restartPendingWaitLater() {
    after(kPendingRestart, [this] {
        // The timer cannot be cancelled, so it checks whether a connection, another wait or the
        // loss of the remembered device has made it pointless.
        if (connectionState_ == BLEConnectionState::connected || isPendingWait_ || !rememberedUuid()) return;
        startPendingWait();
    });
}

void BLEManager::cancelAutoReconnect() {
    cancelTimer(autoReconnectTimer_);
    cancelTimer(connectTimeoutTimer_);
    autoReconnectAttempts_ = 0;
    isTimeoutCancel_ = false;
}

void BLEManager::clearPendingWait(bool cancelConnection) {
    // The id is needed for the cancel, so this comes before the reset.
    if (cancelConnection && pendingPeripheral_ && central_) central_->cancelConnection(*pendingPeripheral_);
    pendingPeripheral_.reset();
    isPendingWait_ = false;
}

void BLEManager::reconnectRemembered() {
    if (!rememberedUuid()) return;
    Busy busy(*this);
    cancelAutoReconnect();
    // The old request is cancelled before the new attempt; the other way round, the cancel would
    // hit the new connect to the same id.
    clearPendingWait(true);
    attemptAutoReconnect();
    notifyChanged();
}

}  // namespace kh
