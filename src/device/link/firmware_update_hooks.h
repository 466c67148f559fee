#pragma once
// What the link calls of the stick's firmware-update code, which lives beside it. Every hook is
// optional: without an update subsystem the link runs as if no update were ever in progress.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kh {

struct FirmwareUpdateHooks {
    std::function<void()> pauseBootVerificationForDisconnect;
    std::function<void()> clearControlWriteForDisconnect;
    // Per-loss bookkeeping: the acknowledgement and info time-outs, the info retry count, the
    // info-requested flag and, while transferring, the resume point.
    std::function<void()> prepareForLinkLoss;
    // Per-connection bookkeeping; `updateInProgress` tells whether the update state is kept.
    std::function<void(bool updateInProgress)> prepareForConnection;
    std::function<void()> resetState;
    std::function<void(bool hasOTAService, bool hasRequiredCharacteristics)> handleServiceDiscovery;
    std::function<void()> failForDiscoveryError;
    std::function<void()> abort;
    std::function<void(const std::string& peripheralId)> scheduleInfoFallback;
    // A value of the update status characteristic beginning 0x81 or 0x82; returns an error text when
    // it does not decode.
    std::function<std::optional<std::string>(const std::vector<std::uint8_t>& value)> handleStatusValue;
    std::function<void(const std::string& error)> handleControlWrite;
    std::function<void()> schedulePump;
};

}  // namespace kh
