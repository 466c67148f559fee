/*
 * Holds the link's core: the gate that runs its work one piece at a time, the wiring of the
 * central and the audio stream, and the state and log lines derived from its fields. Central
 * events and timer actions both enter through the gate, which runs them at once or queues them
 * until the current operation ends. Audio stream callbacks are passed on to the subsystems'
 * callbacks. A shared liveness token makes late events and timers do nothing once the object is
 * being destroyed.
 */
#include "device/link/ble_manager.h"

#include "base/settings.h"
#include "device/link/ble_log.h"
#include "device/link/device_event_log.h"
#include "device/protocol/audio_stream.h"

#include <algorithm>
#include <cctype>

namespace kh {

namespace {

// Lowers only the name, so the prefix must already be lower case: "ToneWand-7" matches "tonewand",
// but nothing could match a prefix "Tonewand".
bool startsWithLower(std::string_view name, std::string_view prefix) {
    if (name.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(name[i])) != prefix[i]) return false;
    return true;
}

// One value for the whole process, created on first use. It starts at the earliest time, so
// nothing is held back until a time is set.
WallTime& echoSuppressedUntil() {
    static WallTime t = WallTime::min();
    return t;
}

}  // namespace

bool isTonewandName(std::string_view name) {
    return startsWithLower(name, "tonewand") || startsWithLower(name, "kestreliatonewand");
}

// The "Dialix" test is case-sensitive, while the Tonewand test ignores case: "dialix" is refused,
// "TONEWAND" accepted.
bool isPadKindName(std::string_view name) {
    return name.starts_with("Dialix") || isTonewandName(name);
}

WallTime BLEManager::devicePreferenceEchoSuppressedUntil() {
    return echoSuppressedUntil();
}

void setDevicePreferenceEchoSuppressedUntil(WallTime t) {
    echoSuppressedUntil() = t;
}

// ---------------------------------------------------------------------------------------------
// Event gate

BLEManager::Busy::~Busy() {
    if (m_.busyDepth_ > 1) {
        --m_.busyDepth_;
        return;
    }
    // Outermost: run what arrived meanwhile, each again under the gate.
    while (!m_.deferred_.empty()) {
        // Taken off the queue before it runs, because the action may itself append to the queue.
        auto fn = std::move(m_.deferred_.front());
        m_.deferred_.pop_front();
        fn();
    }
    // The depth stays at 1 during the loop, so an event raised by a queued action goes to the back
    // of the queue instead of running inside it. Arrival order is kept, and the gate opens only
    // once the queue is empty.
    --m_.busyDepth_;
}

// Example: event A runs at depth 1 and makes the central report B at once. B finds the depth above
// 0 and is queued, and it runs when A's Busy is destroyed.
void BLEManager::post(std::function<void()> fn) {
    if (busyDepth_ > 0) {
        deferred_.push_back(std::move(fn));
        return;
    }
    Busy busy(*this);
    fn();
}

// The token is checked before any member is touched, so a timer that outlives the object is
// harmless even if nobody kept its id. The action then goes through the gate and may run later
// than the delay.
TimerId BLEManager::after(Millis delay, std::function<void()> fn) {
    std::weak_ptr<int> alive = alive_;
    return clock_.singleShot(delay, [this, alive, fn = std::move(fn)] {
        if (alive.expired()) return;
        post(fn);
    });
}

// Clearing the id makes a second cancel do nothing. An action that has already fired and waits in
// the gate is not withdrawn.
void BLEManager::cancelTimer(std::optional<TimerId>& timer) {
    if (timer) clock_.cancel(*timer);
    timer.reset();
}

// ---------------------------------------------------------------------------------------------
// Construction

BLEManager::BLEManager(std::unique_ptr<BleCentral> central, SettingsStore& settings, Clock& clock,
                       Options options)
    : central_(std::move(central)), settings_(settings), clock_(clock), options_(std::move(options)) {
    // Created before the headless return, since the audio getters use the stream without a null
    // check.
    audio_ = std::make_unique<DeviceAudioStream>(clock_);
    wireAudio();
    if (options_.headless) {
        bleInfo("[ui-test] skipped CBCentralManager init (BLE TCC) \u2014 headless");
        central_.reset();
        return;
    }
    if (central_) installEvents();
}

BLEManager::~BLEManager() {
    // The token goes first, so that anything the central or clock calls during the rest of the
    // teardown returns early.
    alive_.reset();
    if (central_) central_->setEvents({});
    cancelTimer(autoReconnectTimer_);
    cancelTimer(connectTimeoutTimer_);
}

void BLEManager::wireAudio() {
    // The stream's callbacks reach whatever the subsystems have set at the time they fire.
    auto& a = *audio_;
    a.onAudioStreamStarted = [this](std::uint8_t id) {
        if (callbacks.onAudioStreamStarted) callbacks.onAudioStreamStarted(id);
    };
    a.onPCMChunk = [this](const std::vector<std::int16_t>& s) {
        if (callbacks.onPCMChunk) callbacks.onPCMChunk(s);
    };
    a.onLevel = [this](float level) {
        if (callbacks.onLevel) callbacks.onLevel(level);
    };
    // A level is delivered by a zero-delay timer, so it reaches the callback through the gate and
    // not from within the stream's own call.
    a.postLevel = [this](std::function<void()> fn) { after(Millis(0), std::move(fn)); };
    a.onAudioReady = [this](std::vector<std::uint8_t> wav) {
        if (callbacks.onAudioReady) callbacks.onAudioReady(wav);
    };
    a.onAudioStreamAborted = [this] {
        if (callbacks.onAudioStreamAborted) callbacks.onAudioStreamAborted();
    };
    a.onPTTStart = [this] {
        if (callbacks.onPTTStart) callbacks.onPTTStart();
    };
    a.onPTTStop = [this] {
        if (callbacks.onPTTStop) callbacks.onPTTStop();
    };
    a.onStopRecording = [this] { sendStopRecording(); };
    // The audio getters read straight from the stream, so its state changes are announced as
    // changes of this object.
    a.onStateChanged = [this] { notifyChanged(); };
    a.systemLog = [](const char* level, const std::string& line) {
        if (std::string_view(level) == "error")
            bleError(line);
        else
            bleInfo(line);
    };
}

void BLEManager::installEvents() {
    BleCentralEvents e;
    std::weak_ptr<int> alive = alive_;
    // Wraps each handler with the liveness check and the gate.
    auto guard = [this, alive](auto fn) {
        return [this, alive, fn](auto&&... args) {
            if (alive.expired()) return;
            // The arguments are captured by value: a queued handler may run after the central's
            // call has returned, when references to its strings and vectors could dangle.
            post([fn, args...] { fn(args...); });
        };
    };
    e.powerStateChanged = guard([this](BlePowerState s) { handlePowerState(s); });
    e.discovered = guard([this](const BlePeripheralInfo& p) { handleDiscovered(p); });
    e.connected = guard([this](const std::string& id) { handleConnected(id); });
    e.failedToConnect =
        guard([this](const std::string& id, const std::string& err) { handleFailedToConnect(id, err); });
    e.disconnected =
        guard([this](const std::string& id, const std::string& err) { handleDisconnected(id, err); });
    e.servicesDiscovered = guard([this](const std::string& id, const std::vector<std::string>& s,
                                        const std::string& err) { handleServicesDiscovered(id, s, err); });
    e.characteristicsDiscovered = guard(
        [this](const std::string& id, const std::string& service, const std::vector<BleCharacteristicInfo>& c,
               const std::string& err) { handleCharacteristicsDiscovered(id, service, c, err); });
    e.valueUpdated = guard([this](const std::string& id, const std::string& c, const BleBytes& v,
                                  const std::string& err) { handleValueUpdated(id, c, v, err); });
    e.writeCompleted = guard([this](const std::string& id, const std::string& c, const std::string& err) {
        handleWriteCompleted(id, c, err);
    });
    e.readyToSendWithoutResponse = guard([this](const std::string& id) {
        // Readiness of any other peripheral is ignored, and the pump is woken only if the firmware
        // update has set its hook.
        if (connectedPeripheral_.value_or("") == id && firmwareUpdate.schedulePump)
            firmwareUpdate.schedulePump();
    });
    e.nameUpdated =
        guard([this](const std::string& id, const std::string& name) { handleNameUpdated(id, name); });
    central_->setEvents(std::move(e));
}

// ---------------------------------------------------------------------------------------------
// Derived state and diagnostics

bool BLEManager::isReceivingAudio() const {
    return audio_->isReceivingAudio();
}
std::uint32_t BLEManager::packetsReceived() const {
    return audio_->packetsReceived();
}
std::int64_t BLEManager::bytesReceived() const {
    return audio_->bytesReceived();
}
std::uint8_t BLEManager::audioStreamButtonId() const {
    return audio_->audioStreamButtonId();
}

std::string BLEManager::peripheralName(const std::string& id) const {
    const auto it = peripheralNames_.find(id);
    return it == peripheralNames_.end() ? std::string() : it->second;
}

// Stores the newest details without losing a known name. If "Dialix A" is seen again with an empty
// name, the entry keeps "Dialix A"; if the map entry is new, the name comes from the longer-lived
// name table.
void BLEManager::notePeripheral(const BlePeripheralInfo& info) {
    auto& stored = peripheralMap_[info.id];
    // Copied before the assignment below overwrites it.
    const std::string keptName = stored.name;
    stored = info;
    if (stored.name.empty()) stored.name = keptName.empty() ? peripheralName(info.id) : keptName;
    if (!info.name.empty()) peripheralNames_[info.id] = info.name;
}

int BLEManager::centralStateNumber() const {
    return central_ ? blePowerStateNumber(central_->powerState()) : -1;
}

BluetoothProblem BLEManager::bluetoothProblem() const {
    if (!central_) return BluetoothProblem::none;
    switch (central_->powerState()) {
        case BlePowerState::unsupported:
            switch (central_->unsupportedReason()) {
                case BleUnsupportedReason::noAdapter:
                    return BluetoothProblem::noAdapter;
                case BleUnsupportedReason::serviceNotRunning:
                    return BluetoothProblem::serviceNotRunning;
                case BleUnsupportedReason::unknown:
                    // Leaves only the inner switch, so an unknown reason is reported as plain
                    // unsupported.
                    break;
            }
            return BluetoothProblem::unsupported;
        case BlePowerState::unauthorized:
            return BluetoothProblem::unauthorized;
        case BlePowerState::poweredOff:
            return BluetoothProblem::poweredOff;
        case BlePowerState::unknown:
        // Unknown and resetting count as no problem, just like powered on.
        case BlePowerState::resetting:
        case BlePowerState::poweredOn:
            break;
    }
    return BluetoothProblem::none;
}

std::optional<std::string> BLEManager::memorizedDeviceName() const {
    // The live name wins over the stored one, and an empty stored name counts as none.
    if (connectedDeviceName_) return connectedDeviceName_;
    auto stored = settings_.optionalString("lastConnectedBLEDeviceName");
    if (stored && !stored->empty()) return stored;
    return std::nullopt;
}

DeviceLifecycleState BLEManager::deviceLifecycle() const {
    return deriveDeviceLifecycle(settings_.optionalString("lastConnectedBLEDeviceUUID"), connectionState_,
                                 autoReconnectAttempts_, isPendingWait_);
}

// Also true for a connected Tonewand, because the pad kind includes it; test isConnectedTonewand
// where the two must differ.
bool BLEManager::isConnectedDialix() const {
    return connectedDeviceName_ && isPadKindName(*connectedDeviceName_);
}

bool BLEManager::isConnectedTonewand() const {
    return isTonewandName(connectedDeviceName_.value_or(""));
}

std::string BLEManager::diagnosticDeviceType() const {
    // The connected device is judged first, so a connected Tonewand gives "dialix". Otherwise the
    // live or remembered name decides: "KestreliaStick 2" gives "spindle".
    if (isConnectedDialix()) return "dialix";
    const auto name = memorizedDeviceName().value_or("");
    if (name.starts_with("Dialix")) return "dialix";
    if (name.starts_with("KestreliaStick") || name.starts_with("Stick")) return "spindle";
    return "unknown";
}

std::optional<std::string> BLEManager::diagnosticDeviceUUID() const {
    if (connectedPeripheral_) return connectedPeripheral_;
    auto stored = settings_.optionalString("lastConnectedBLEDeviceUUID");
    if (stored && !stored->empty()) return stored;
    return std::nullopt;
}

std::optional<std::string> BLEManager::rememberedUuid() const {
    auto stored = settings_.optionalString("lastConnectedBLEDeviceUUID");
    if (!stored || stored->empty()) return std::nullopt;
    return stored;
}

void BLEManager::logState(const std::string& reason) const {
    auto idText = [](const std::optional<std::string>& id) { return id.value_or("nil"); };
    DeviceEventLog::logEvent(
        "BLESTATE " + reason + " app=" + std::string(toRaw(connectionState_)) +
        " central=" + std::to_string(centralStateNumber()) + " connected=" + idText(connectedPeripheral_) +
        " connecting=" + idText(connectingPeripheral_) +
        " disconnecting=" + idText(disconnectingPeripheral_) + " pending=" + idText(pendingPeripheral_) +
        " manual=" + boolText(isManualDisconnect_) + " timeout=" + boolText(isTimeoutCancel_) +
        " scanAfterDisconnect=" + boolText(shouldScanAfterDisconnect_) + " discovered=" +
        std::to_string(discoveredDevices_.size()) + " last=" + rememberedUuid().value_or("nil"));
}

void BLEManager::logTonewandOTA(const std::string& message) const {
    // Indexed by the state's raw value, so the order must match the enum: transferring is 4 and
    // picks the fifth entry. A new state needs an entry here, or the lookup runs past the end.
    static constexpr const char* kStates[] = {
        "unavailable",      "checking",  "available", "downloading", "transferring",
        "waitingForReboot", "verifying", "succeeded", "cancelled",   "failed"};
    // Falls back to the update's target, so lines logged while nothing is connected still name the
    // stick.
    const std::string device =
        connectedPeripheral_ ? *connectedPeripheral_ : otaTargetPeripheralID.value_or("nil");
    DeviceEventLog::logEvent("OTA " + message + " hostState=" +
                             kStates[static_cast<int>(firmwareUpdateState)] + " device=" + device);
}

}  // namespace kh
