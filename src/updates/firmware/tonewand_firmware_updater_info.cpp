// The stick's INFO: publishes its version, starts a release check, begins or resumes a transfer,
// and after FINISH decides when the update has succeeded (confirmed, or idle after an 8 s grace
// and a fresh read).

#include "updates/firmware/tonewand_firmware_updater.h"

#include "device/link/ble_gatt_profile.h"
#include "device/link/ble_manager.h"
#include "device/link/device_event_log.h"

namespace kh {
namespace {

// Treats each INFO from the stick as the event that moves the update on. Outside the boot phase it
// starts a release check or continues a transfer; in waitingForReboot or verifying it compares the
// reported version with otaTargetVersion_ and succeeds, waits, resumes or fails. An idle stick on
// the target version must pass the grace period and then be read again, and that second INFO comes
// back through the same handler. bootVerificationDeadline_ links the two passes, so it has to be
// cleared whenever the boot phase is left or interrupted.
constexpr Millis kIdleGrace{8000};

}  // namespace

void TonewandFirmwareUpdater::handleTonewandOTAInfo(const TonewandOTAInfo& info) {
    // The answer closes the exchange: the timer stops, the retries start afresh and the flag
    // permits a new request.
    cancelTimer(infoResponseTimer_);
    infoRetryPolicy_ = {};
    otaInfoRequested_ = false;
    otaInfo_ = info;
    link_.setTonewandFirmwareVersion(info.version);
    link_.setDeviceHardwareRevision(info.hardware);
    publish();
    const std::string stateNumber = std::to_string(static_cast<int>(info.state));
    DeviceEventLog::logEvent("OTA_INFO product=" + info.product + " hw=" + std::to_string(info.hardware) +
                             " protocol=" + std::to_string(info.protocolVersion) +
                             " version=" + info.version + " state=" + stateNumber);
    log("INFO product=" + info.product + " hardware=" + std::to_string(info.hardware) + " protocol=" +
        std::to_string(info.protocolVersion) + " version=" + info.version + " deviceState=" + stateNumber);
    // An unsuitable stick ends an active update with an ABORT; without one the card just shows
    // that nothing is available.
    if (!infoEligible(info)) {
        if (!isActive(state()))
            setState(State::unavailable);
        else
            failUpdate(true);
        return;
    }
    if (state() != State::waitingForReboot && state() != State::verifying) {
        if (state() == State::transferring)
            beginTonewandOTAIfReady();
        else
            checkTonewandFirmwareRelease();
        return;
    }
    const auto reported = AppVersion::parse(info.version);
    if (otaTargetVersion_ && reported && *reported == *otaTargetVersion_) {
        // The deadline is empty on the first idle INFO, so the grace is not over and the delayed
        // read is scheduled. If that happens at 100 s, the deadline is 108 s, and the INFO
        // answering the read at 108 s or later finds it passed.
        const bool graceOver = bootVerificationDeadline_ && clock_.monotonic() >= *bootVerificationDeadline_;
        if (TonewandOTABootVerificationPolicy::acceptsTarget(info.state, graceOver))
            completeTonewandOTASuccess(info.state == TonewandOTAState::confirmed ? "confirmed"
                                                                                 : "stableIdle");
        else if (info.state == TonewandOTAState::idle)
            scheduleTonewandOTAStableIdleRead();
        return;
    }
    const bool settled = info.state == TonewandOTAState::idle || info.state == TonewandOTAState::rebooted ||
                         info.state == TonewandOTAState::confirmed;
    if (!otaFinishSent_) {
        // The stick announced validation before FINISH was sent and now runs another version in a
        // settled state: nothing will move the update on, so it fails as after FINISH.
        if (settled) {
            log("FAIL bootVerification version=" + info.version + " finishSent=false");
            clearTonewandOTABootVerification();
            failUpdate(false);
        }
        return;
    }
    // The stick can still take data after FINISH, so the transfer is taken up again. Both sent
    // flags are cleared to allow a new BEGIN and FINISH, and sending falls back to otaOffset_. The
    // old deadline must go too, or a later idle INFO would count as past its grace.
    if (TonewandOTAResumePolicy::canResumeAfterFinish(info.state)) {
        clearTonewandOTABootVerification();
        setState(State::transferring);
        otaBeginSent_ = otaFinishSent_ = false;
        window_.restart(otaOffset_);
        otaSendOffset_ = otaOffset_;
        beginTonewandOTAIfReady();
        return;
    }
    if (!settled) return;  // validating or reboot pending
    // A settled stick that runs another version did not take the image. The update fails without
    // an ABORT.
    log("FAIL bootVerification version=" + info.version + " finishSent=true");
    clearTonewandOTABootVerification();
    failUpdate(false);
}

// Needs the target version already published on the link, which the INFO handler does before
// calling this.
void TonewandFirmwareUpdater::scheduleTonewandOTAStableIdleRead() {
    // A further idle INFO during the grace neither restarts nor extends it.
    if (bootVerificationTimer_) return;
    if (!connectedID() || !link_.hasOtaStatusCharacteristic() || !otaTargetVersion_) return;
    const auto version = AppVersion::parse(link_.tonewandFirmwareVersion().value_or(""));
    if (!version || !(*version == *otaTargetVersion_)) return;
    setState(State::verifying);
    bootVerificationDeadline_ = clock_.monotonic() + kIdleGrace;
    log("VERIFY idleGrace start seconds=8 target=" + otaTargetVersion_->description());
    const std::string id = *connectedID();
    bootVerificationTimer_ = after(kIdleGrace, [this, id] {
        // The stick may have disconnected or been replaced within the 8 s, so the conditions are
        // tested again before the read.
        if (state() != State::verifying || connectedID() != id || !link_.hasOtaStatusCharacteristic() ||
            !link_.central())
            return;
        // Only the timer is cleared. The deadline stays, because the INFO that answers this read
        // is judged against it.
        bootVerificationTimer_.reset();
        log("VERIFY idleGrace elapsed action=readInfo");
        link_.central()->read(id, LinkUUID::otaStatusCharUUID);
    });
}

// The handshake goes last, once the state and progress already show success.
void TonewandFirmwareUpdater::completeTonewandOTASuccess(const std::string& source) {
    clearTonewandOTABootVerification();
    setState(State::succeeded);
    setProgress(1.0);
    otaFinishSent_ = false;
    log("SUCCESS bootVerification=" + source +
        " version=" + link_.tonewandFirmwareVersion().value_or("unknown"));
    link_.sendHandshake();
}

void TonewandFirmwareUpdater::clearTonewandOTABootVerification() {
    cancelTimer(bootVerificationTimer_);
    bootVerificationDeadline_.reset();
}

// A disconnect during the grace voids it: the deadline and timer are dropped, and after
// reconnecting an idle stick has to wait the full 8 s again. Going back to waitingForReboot keeps
// the next INFO on the boot verification path.
void TonewandFirmwareUpdater::pauseTonewandOTABootVerificationForDisconnect() {
    if (state() != State::verifying) return;
    clearTonewandOTABootVerification();
    setState(State::waitingForReboot);
}

}  // namespace kh
