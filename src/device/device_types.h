#pragma once
// Shared vocabulary of the device link: link state, device kinds, scan results, the
// remembered-device lifecycle and the language of texts sent to a device.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace kh {

// The language of texts shown on a device; the number is what device frames carry.
enum class DeviceDisplayLanguage { english = 0, simplifiedChinese = 1, traditionalChinese = 2 };

inline constexpr std::array<DeviceDisplayLanguage, 3> kAllDeviceDisplayLanguages{
    DeviceDisplayLanguage::english, DeviceDisplayLanguage::simplifiedChinese,
    DeviceDisplayLanguage::traditionalChinese};

// Raw values are the case names.
enum class BLEConnectionState { disconnected, scanning, connecting, connected };
std::string_view toRaw(BLEConnectionState s);
// For tests: the state a raw value names.
std::optional<BLEConnectionState> bleConnectionStateFromRaw(std::string_view raw);
// Untranslated label (the translation key).
std::string_view displayNameSource(BLEConnectionState s);

// What keeps this computer's Bluetooth from finding devices, as the views tell the user: nothing
// (also while the state is not known yet), no adapter at all, an adapter without its Bluetooth
// service (BlueZ), another lack of support, no permission, or Bluetooth switched off.
enum class BluetoothProblem { none, noAdapter, serviceNotRunning, unsupported, unauthorized, poweredOff };

// `spindle`: the older stick (protocol 4); `dialix`: the pad kind (protocol 5), which also covers
// the Tonewand stick. Raw values are the case names.
enum class DeviceType { spindle, dialix };
std::string_view toRaw(DeviceType t);
// For tests: the type a raw value names.
std::optional<DeviceType> deviceTypeFromRaw(std::string_view raw);

// One scan result; `id` is the peripheral identifier (upper-case UUID text).
struct DiscoveredDevice {
    std::string id;
    std::string name;
    int rssi = 0;
    std::optional<DeviceType> type;

    bool operator==(const DiscoveredDevice&) const = default;
};

// What the link is doing about the remembered device.
struct DeviceLifecycleState {
    enum class Kind {
        memorizedReconnecting,
        noMemory,
        memorizedConnected,
        memorizedWaiting,
        memorizedFailed
    };

    Kind kind = Kind::noMemory;
    int attempt = 0;  // only for memorizedReconnecting

    static DeviceLifecycleState reconnecting(int attempt) { return {Kind::memorizedReconnecting, attempt}; }
    static DeviceLifecycleState of(Kind k) { return {k, 0}; }

    friend bool operator==(const DeviceLifecycleState& a, const DeviceLifecycleState& b) {
        return a.kind == b.kind && (a.kind != Kind::memorizedReconnecting || a.attempt == b.attempt);
    }
};

// Derives the lifecycle from the remembered identifier (absent or empty: nothing remembered), the
// link state, the attempts of the current reconnection run and the pending wait.
DeviceLifecycleState deriveDeviceLifecycle(const std::optional<std::string>& rememberedId,
                                           BLEConnectionState connection, int autoReconnectAttempts,
                                           bool isPendingWait);

}  // namespace kh
