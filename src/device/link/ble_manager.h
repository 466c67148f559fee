#pragma once
// BLEManager: the one link to a pad or stick over the BleCentral port. It scans and classifies
// devices, connects, remembers and reconnects the last one, sets up the GATT characteristics and
// the protocol handshake, hands the audio characteristic to the audio stream assembly and the
// control notifications to their decoder, and writes every host frame on its tracked path.
//
// Main thread only. Events from the central run at once unless an operation of this object is
// under way, in which case they run right after it (so no handler ever runs inside another).
// Timers run on the injected Clock; `changed` is emitted after any published value changed.

#include <QObject>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "device/device_action.h"
#include "device/device_types.h"
#include "device/firmware_update_state.h"
#include "device/link/ble_gatt_profile.h"
#include "device/link/firmware_update_hooks.h"
#include "device/link/link_callbacks.h"
#include "device/protocol/device_frames.h"
#include "platform/ble_central.h"

namespace kh {

class SettingsStore;
class DeviceAudioStream;

class BLEManager : public QObject {
    Q_OBJECT
public:
    struct Options {
        // UI automation without Bluetooth: no central is used at all.
        bool headless = false;
        // The hourly analytics counters ("ble_connect_success_count", "ble_connect_failure_count").
        std::function<void(const std::string& key)> recordHourlyStat;
    };

    // `central` may be null (as in headless mode). The central's events are taken over here.
    BLEManager(std::unique_ptr<BleCentral> central, SettingsStore& settings, Clock& clock, Options options);
    ~BLEManager() override;

    // ---- Published state
    BLEConnectionState connectionState() const { return connectionState_; }
    const std::vector<DiscoveredDevice>& discoveredDevices() const { return discoveredDevices_; }
    const std::optional<std::string>& connectedDeviceName() const { return connectedDeviceName_; }
    bool isReceivingAudio() const;
    bool characteristicsReady() const { return characteristicsReady_; }
    std::uint32_t packetsReceived() const;
    std::int64_t bytesReceived() const;
    int autoReconnectAttempts() const { return autoReconnectAttempts_; }
    int maxAutoReconnectAttempts() const { return 10; }
    bool isPendingWait() const { return isPendingWait_; }
    std::uint8_t deviceProtocolVersion() const { return deviceProtocolVersion_; }
    std::uint8_t deviceHardwareRevision() const { return deviceHardwareRevision_; }
    std::uint8_t deviceCapabilities() const { return deviceCapabilities_; }
    const std::optional<std::string>& versionMismatchMessage() const { return versionMismatchMessage_; }
    std::uint8_t audioStreamButtonId() const;
    const std::optional<std::string>& tonewandFirmwareVersion() const { return tonewandFirmwareVersion_; }

    // Firmware update fields the update code writes (and the link reads).
    TonewandFirmwareUpdateState firmwareUpdateState = TonewandFirmwareUpdateState::unavailable;
    std::optional<double> firmwareUpdateProgress;
    TonewandOTAAbortState otaAbortState;
    std::optional<std::string> otaTargetPeripheralID;
    FirmwareUpdateHooks firmwareUpdate;
    // What the firmware update reads and writes of the link: the connected peripheral, the OTA
    // characteristics found on it, and the two published values an OTA INFO sets.
    const std::optional<std::string>& connectedPeripheralID() const { return connectedPeripheral_; }
    bool hasOtaControlCharacteristic() const { return otaControlCharacteristic_; }
    bool hasOtaDataCharacteristic() const { return otaDataCharacteristic_; }
    bool hasOtaStatusCharacteristic() const { return otaStatusCharacteristic_; }
    void setTonewandFirmwareVersion(std::optional<std::string> version) {
        tonewandFirmwareVersion_ = std::move(version);
    }
    void setDeviceHardwareRevision(std::uint8_t revision) { deviceHardwareRevision_ = revision; }
    // Emits `changed` after the firmware update changed a published value.
    void publishFirmwareUpdateChange() { notifyChanged(); }

    // ---- Derived
    std::optional<std::string> memorizedDeviceName() const;
    DeviceLifecycleState deviceLifecycle() const;
    std::string diagnosticDeviceType() const;
    std::optional<std::string> diagnosticDeviceUUID() const;
    bool isConnectedDialix() const;
    bool isConnectedTonewand() const;
    bool hasCentral() const { return central_ != nullptr; }
    // The central's power state number (0 to 5), or -1 without a central.
    int centralStateNumber() const;
    // Why no scan can run on this computer's Bluetooth now (none without a central).
    BluetoothProblem bluetoothProblem() const;
    // Static time before which the pad preference views do not write buzzer or LED settings.
    static WallTime devicePreferenceEchoSuppressedUntil();

    // ---- Callbacks (set by other subsystems; each is called only when set, on the main thread)
    LinkCallbacks callbacks;

    // ---- Operations
    void startScan();
    void stopScan();
    void connect(const DiscoveredDevice& device);
    void disconnect();
    void forgetDevice();
    void reconnectRemembered();  // the device card's reconnect action
    void sendHandshake();

    // ---- Diagnostics
    void logState(const std::string& reason) const;
    void logTonewandOTA(const std::string& message) const;

    // ---- Control and preference frames (direct control writes)
    void sendASRNotification(bool success, std::uint8_t buttonId,
                             const std::optional<std::string>& errorMessage);
    void sendVoiceState(std::uint8_t state, const std::optional<std::string>& errorMessage);
    // The protocol-1 stop frame [0x02]; the audio stream calls it when a stream ends.
    void sendStopRecording();
    void sendBuzzerVolume(std::uint8_t pct);
    void sendBuzzerVolumePreview(std::uint8_t pct);
    void sendLedBrightness(std::uint8_t percent);
    void requestDevicePreferences();
    void requestDeviceTransportModeConfirmation();

    // ---- Dashboard frames (legacy tracked writes to the status characteristic)
    void sendV5Time();
    void sendV5Sessions(const std::vector<V5Session>& sessions, std::uint8_t exclusiveIndex,
                        std::uint8_t inactiveStart);
    void sendV5AgentInfo(const std::vector<V5AgentInfo>& agents);
    void sendClaudeStatus(const ClaudeStatus& status);

    // ---- Frames built by other subsystems, sent unchanged
    // The configuration frame 0x53 with the values it was built from (for the log line).
    void sendV5Config(const BleBytes& frame, std::uint8_t voiceMode, std::size_t promptCount,
                      std::uint8_t micSource, DeviceDisplayLanguage language,
                      std::uint8_t laboratoryFeatures);
    // An action-mode frame 0x57 whose presentation token is `token`.
    void sendActionMode(std::uint8_t token, const BleBytes& frame);
    void sendActionModeExit();
    void sendPromptRecommendationFrame(const BleBytes& frame);
    // Titles (at most 8) are dropped from the end until the ready frame made by `encodeReady` fits.
    void sendPromptRecommendations(
        std::uint8_t requestID, std::vector<std::string> titles,
        const std::function<BleBytes(std::uint8_t, const std::vector<std::string>&)>& encodeReady);
    void sendInputAssistantFrame(const BleBytes& frame);
    void sendApplicationSwitcher(std::vector<BleBytes> frames);
    void sendApplicationSwitcherExit(std::uint8_t requestID);
    std::optional<DeviceActionContext> activeActionModeContext() const { return activeActionModeContext_; }
    // The frame of a built-in action-mode screen (its token is the context) in a language; none
    // for a context without one.
    using BuiltInActionScreen =
        std::function<std::optional<BleBytes>(DeviceActionContext context, DeviceDisplayLanguage language)>;
    // After a change of the device display language: 250 ms later, when `language` is still the
    // selected one and the device shows its texts in it (a Tonewand), the active built-in
    // action-mode screen is sent again in that language, as `builtInScreen` makes it.
    void refreshActiveActionMode(DeviceDisplayLanguage language, BuiltInActionScreen builtInScreen);

    // ---- Write paths
    void sendApprovalFrame(const BleBytes& frame);
    // The legacy tracked write to the status characteristic (the dashboard frames use it).
    void writeStatusFrame(const BleBytes& frame);
    // Direct control write (no tracking, no retry), with the firmware-update and presence checks.
    bool writeControlFrame(const BleBytes& frame);
    // Replaces the application-switcher queue and starts writing it.
    void replaceApplicationSwitcherQueue(std::vector<BleBytes> frames);
    // The connected peripheral's maximum write length for writes with response (0 without one).
    std::size_t maximumWriteLength() const;
    // Counters of writes issued per path (for diagnostics and tests).
    struct WriteCounts {
        int control = 0, legacy = 0, approval = 0, applicationSwitcher = 0;
    };
    const WriteCounts& writeCounts() const { return writeCounts_; }

    // The central (for the adapters' own wiring); may be null.
    BleCentral* central() const { return central_.get(); }
    Clock& clock() const { return clock_; }

signals:
    void changed();

private:
    friend class BLEManagerTestAccess;
    enum class TrackedWriteKind { legacy, approval, applicationSwitcher };
    struct PendingWrite {
        BleBytes data;
        std::string characteristic;
        std::int64_t retryCount = 0;
    };
    struct QueuedFrame {
        BleBytes data;
        std::int64_t retryCount = 0;
    };

    // Event gate: central events wait while an operation of this object is under way.
    class Busy {
    public:
        explicit Busy(BLEManager& m) : m_(m) { ++m_.busyDepth_; }
        ~Busy();
        Busy(const Busy&) = delete;
        Busy& operator=(const Busy&) = delete;

    private:
        BLEManager& m_;
    };
    void post(std::function<void()> fn);
    void installEvents();
    void wireAudio();

    // Power and scanning (ble_manager_scan.cpp).
    void handlePowerState(BlePowerState state);
    void handleDiscovered(const BlePeripheralInfo& info);

    // Connection lifecycle (ble_manager_connection.cpp).
    void handleConnected(const std::string& id);
    void handleFailedToConnect(const std::string& id, const std::string& error);
    void handleDisconnected(const std::string& id, const std::string& error);
    void handleNameUpdated(const std::string& id, const std::string& name);
    void cleanupForReconnect();
    void cleanup();
    // The shared start of a disconnect or forget asked for by the user: refused (logged) during a
    // firmware update, else logged and every connection attempt cancelled.
    bool beginManualDisconnect(const std::string& refusal, const std::string& event,
                               const std::string& stage);
    void cleanupCommon(bool full);
    void rememberDevice(const std::string& id, const std::string& name);

    // Reconnection and the pending wait (ble_manager_reconnect.cpp).
    void attemptAutoReconnect();
    void scheduleNextAttemptOrGiveUp();
    void startPendingWait();
    void restartPendingWaitLater();
    void cancelAutoReconnect();
    void clearPendingWait(bool cancelConnection);
    std::optional<std::string> rememberedUuid() const;

    // GATT and the handshake (ble_manager_gatt.cpp).
    void handleServicesDiscovered(const std::string& id, const std::vector<std::string>& services,
                                  const std::string& error);
    void handleCharacteristicsDiscovered(const std::string& id, const std::string& service,
                                         const std::vector<BleCharacteristicInfo>& chars,
                                         const std::string& error);
    void handleHandshakeReply(std::uint8_t version);

    // Notifications (ble_manager_notify.cpp).
    void handleValueUpdated(const std::string& id, const std::string& characteristic, const BleBytes& value,
                            const std::string& error);
    void handleControlNotification(const BleBytes& frame);
    void handleDevicePreferences(const BleBytes& frame);

    // Writes (ble_manager_writes.cpp).
    bool firmwareGuard() const { return isActive(firmwareUpdateState); }
    void issueWrite(const std::string& characteristic, const BleBytes& data);
    void handleWriteCompleted(const std::string& id, const std::string& characteristic,
                              const std::string& error);
    void handleLegacyCompletion(const std::string& characteristic, const std::string& error);
    void handleApprovalWriteCompletion(const std::string& error);
    void handleApplicationSwitcherWriteCompletion(const std::string& error);
    void pumpApplicationSwitcherWrite();

    // Timers that die with this object.
    TimerId after(Millis delay, std::function<void()> fn);
    void cancelTimer(std::optional<TimerId>& timer);
    void notifyChanged() { emit changed(); }

    std::unique_ptr<BleCentral> central_;
    SettingsStore& settings_;
    Clock& clock_;
    Options options_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    int busyDepth_ = 0;
    std::deque<std::function<void()>> deferred_;

    BLEConnectionState connectionState_ = BLEConnectionState::disconnected;
    std::vector<DiscoveredDevice> discoveredDevices_;
    std::optional<std::string> connectedDeviceName_;
    bool characteristicsReady_ = false;
    std::map<std::string, BlePeripheralInfo> peripheralMap_;
    // The last name each peripheral had, kept across clean-ups (the platform's peripheral objects
    // keep theirs too).
    std::map<std::string, std::string> peripheralNames_;
    std::string peripheralName(const std::string& id) const;
    void notePeripheral(const BlePeripheralInfo& info);
    std::optional<std::string> connectedPeripheral_, connectingPeripheral_, disconnectingPeripheral_,
        pendingPeripheral_;
    bool shouldScanAfterDisconnect_ = false;
    // Found characteristics (by UUID) of the connected peripheral.
    bool audioDataCharacteristic_ = false, controlCharacteristic_ = false,
         claudeStatusCharacteristic_ = false, permRequestCharacteristic_ = false,
         otaControlCharacteristic_ = false, otaDataCharacteristic_ = false, otaStatusCharacteristic_ = false;
    std::optional<std::string> tonewandFirmwareVersion_;
    int autoReconnectAttempts_ = 0;
    int serviceDiscoveryRetries_ = 0;
    int charDiscoveryRetries_ = 0;
    std::optional<TimerId> autoReconnectTimer_;
    std::optional<TimerId> connectTimeoutTimer_;
    bool isManualDisconnect_ = false;
    bool isTimeoutCancel_ = false;
    bool isPendingWait_ = false;
    std::uint8_t deviceProtocolVersion_ = 0;
    std::uint8_t deviceHardwareRevision_ = 0;
    std::uint8_t deviceCapabilities_ = 0;
    std::optional<std::string> versionMismatchMessage_;
    std::optional<DeviceActionContext> activeActionModeContext_;

    std::unique_ptr<DeviceAudioStream> audio_;

    std::map<std::string, PendingWrite> pendingWrites_;
    std::map<std::string, std::deque<TrackedWriteKind>> inFlightWriteKinds_;
    std::deque<QueuedFrame> approvalInFlight_;
    std::deque<QueuedFrame> applicationSwitcherWriteQueue_;
    std::optional<QueuedFrame> applicationSwitcherWriteInFlight_;
    WriteCounts writeCounts_;
};

}  // namespace kh
