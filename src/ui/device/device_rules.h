#pragma once
// The rules of the device tab as plain functions over the link's values: the device family by
// name, the signal classes of the discovery list and the legacy tab, the cards' lifecycle,
// protocol and live rows, the firmware area's rows, and the pad preferences' number rules.
// Every text is looked up in the current interface language when the function runs.

#include <cstdint>
#include <optional>
#include <string>

#include "device/device_types.h"
#include "device/firmware_update_state.h"
#include "ui/kit/theme.h"

namespace kh::device_ui {

// Family of the remembered device, by its name (see familyOf).
enum class DeviceFamily { tonewand, dialix, other };

// Tonewand stick: the lower-case name begins with "tonewand" or "kestreliatonewand"; Dialix pad:
// otherwise the name itself begins with "Dialix"; everything else (also no name): other.
DeviceFamily familyOf(const std::optional<std::string>& name);
inline bool isPadFamily(DeviceFamily f) {
    return f != DeviceFamily::other;
}

// A text with the symbol and colour that go with it.
struct Look {
    std::string text;
    std::string symbol;
    ThemeColor color = ThemeColor::secondary;
    bool operator==(const Look&) const = default;
};

// A device name as the views show it: ill-formed UTF-8 repaired and control characters removed
// (names are whatever a nearby device advertises); `fallback` when nothing is left.
std::string shownName(const std::string& name, const std::string& fallback);

// Discovery list: label (three bands), symbol and colour (four bands) and tooltip by RSSI.
Look discoverySignal(int rssi);
std::string discoverySignalHelp(int rssi);
// Kind badge of a discovery row; empty for a device whose kind is unknown.
std::string kindBadge(const std::optional<DeviceType>& type);

// Why no device can be found on this computer, as the device tab and the discovery list say it: a
// title and what to do about it; none when Bluetooth can scan.
struct BluetoothNotice {
    std::string title;
    std::string message;
    bool operator==(const BluetoothNotice&) const = default;
};
std::optional<BluetoothNotice> bluetoothNotice(BluetoothProblem problem);

// Legacy tab: "-- dBm" or "<rssi> dBm", and the symbol and colour by RSSI.
Look legacySignal(int rssi);

// Status line and dot colour of a card, by lifecycle.
Look cardStatus(const DeviceLifecycleState& lifecycle);
// Protocol line of the pad card (requires 5) and of the Spindle card (requires 4).
Look dialixProtocol(std::uint8_t version);
Look spindleProtocol(std::uint8_t version);

enum class CardAction { none, cancelReconnect, cancelWait, reconnect, disconnect };
CardAction cardAction(const DeviceLifecycleState& lifecycle);
std::string cardActionLabel(CardAction action);

// First part of a card's live row (connected only): receiving, counts, or ready.
Look liveRow(bool receiving, std::uint32_t packets, std::int64_t bytes);

// Firmware area: the version text, the offer, and the status row.
std::string firmwareVersionText(const std::optional<std::string>& version);
struct FirmwareRow {
    enum class Kind { none, activity, progress, verifying, succeeded, retry };
    Kind kind = Kind::none;
    std::string text;
    ThemeColor color = ThemeColor::secondary;
    std::optional<double> progress;  // progress rows: absent means an endless bar
    bool cancellable = false;
    std::string note;  // verifying: the power warning
    bool operator==(const FirmwareRow&) const = default;
};
FirmwareRow firmwareRow(TonewandFirmwareUpdateState state, std::optional<double> progress, bool hasRelease);
// Busy: downloading to verifying, when the device must stay connected and remembered.
inline bool firmwareBusy(TonewandFirmwareUpdateState state) {
    return isActive(state);
}

// Pad preferences: a slider value stored as the nearest multiple of 20 (halves away from zero),
// within 0…100; a sent percentage limited to 0…100.
int steppedVolume(double value);
std::uint8_t limitPercent(std::int64_t value);

}  // namespace kh::device_ui
