#pragma once
// The stick's firmware update as the device link keeps it: the published state and the stick
// still owed an abort frame.

#include <optional>
#include <string>

namespace kh {

// State of the stick's firmware update; the number is the raw value.
enum class TonewandFirmwareUpdateState {
    unavailable = 0,
    checking = 1,
    available = 2,
    downloading = 3,
    transferring = 4,
    waitingForReboot = 5,
    verifying = 6,
    succeeded = 7,
    cancelled = 8,
    failed = 9,
};
// For tests: the state a raw value names.
std::optional<TonewandFirmwareUpdateState> tonewandFirmwareUpdateStateFromRaw(int raw);
// downloading to verifying: the link stays off the stick while one of these holds.
inline bool isActive(TonewandFirmwareUpdateState s) {
    return s >= TonewandFirmwareUpdateState::downloading && s <= TonewandFirmwareUpdateState::verifying;
}

// The stick that is owed an abort frame, if any.
struct TonewandOTAAbortState {
    std::optional<std::string> targetPeripheralID;
    bool operator==(const TonewandOTAAbortState&) const = default;
};

}  // namespace kh
