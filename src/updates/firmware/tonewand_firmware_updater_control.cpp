// The OTA control channel: one write in flight and at most one waiting, a 3 s time-out per write
// and three retries 0.5 s apart; the INFO exchange and the ABORT, paid later when it cannot be
// delivered now.

#include "updates/firmware/tonewand_firmware_updater.h"

#include "device/link/ble_gatt_profile.h"
#include "device/link/ble_manager.h"

namespace kh {
namespace {

// Serialises control writes to the stick through two slots, pendingWrite_ for the one in flight
// and queuedWrite_ for the one waiting. An acknowledgement, an error and a timeout all end in
// handleTonewandOTAControlWrite, which promotes the waiting write, retries, or takes the
// operation's next step. INFO has a second stage: once its write is acknowledged, a separate timer
// waits for the answer. An ABORT that cannot be delivered is recorded in the link's otaAbortState.
constexpr Millis kWriteTimeout{3000};
constexpr Millis kRetryDelay{500};
constexpr Millis kInfoResponseTimeout{3000};
// How long a new connection may go without a known firmware version before INFO is requested.
constexpr Millis kInfoFallback{750};

const char* opName(TonewandOTAControlOperation op) {
    switch (op) {
        case TonewandOTAControlOperation::info:
            return "info";
        case TonewandOTAControlOperation::begin:
            return "begin";
        case TonewandOTAControlOperation::finish:
            return "finish";
        case TonewandOTAControlOperation::abort:
            return "abort";
    }
    return "info";
}

}  // namespace

// With the slot free the write is sent at once, otherwise it waits. An ABORT replaces whatever is
// waiting, since a queued BEGIN or FINISH has no purpose once the update is being given up; other
// operations are refused with false when the queue is taken.
bool TonewandFirmwareUpdater::writeTonewandOTAControl(OtaBytes data, Op op) {
    if (!pendingWrite_) {
        cancelTimer(controlWriteTimer_);
        pendingWrite_ = PendingTonewandOTAControlWrite{std::move(data), op, {}};
        sendPendingTonewandOTAControlWrite();
        return true;
    }
    if (op != Op::abort && queuedWrite_) return false;  // dropped; the caller decides what that means
    log("CONTROL queued op=" + std::string(opName(op)) + " bytes=" + std::to_string(data.size()));
    queuedWrite_ = PendingTonewandOTAControlWrite{std::move(data), op, {}};
    return true;
}

// Used for first sends and retries alike. With the link down it returns without arming the
// timeout, and the entry stays in pendingWrite_.
void TonewandFirmwareUpdater::sendPendingTonewandOTAControlWrite() {
    if (!pendingWrite_ || !linkUp()) return;
    log("CONTROL send op=" + std::string(opName(pendingWrite_->operation)) +
        " bytes=" + std::to_string(pendingWrite_->data.size()) +
        " retry=" + std::to_string(pendingWrite_->retryPolicy.timeoutRetries));
    link_.central()->write(*connectedID(), LinkUUID::otaControlCharUUID, pendingWrite_->data,
                           BleWriteType::withResponse);
    scheduleTonewandOTAControlWriteTimeout();
}

// Moves the waiting write into the free slot. The true result tells the caller that the slot is
// occupied again and that it must not retry or follow up on the finished write.
bool TonewandFirmwareUpdater::sendQueuedTonewandOTAControlWrite() {
    if (pendingWrite_ || !queuedWrite_ || !linkUp()) return false;
    pendingWrite_ = std::move(queuedWrite_);
    queuedWrite_.reset();
    sendPendingTonewandOTAControlWrite();
    return true;
}

void TonewandFirmwareUpdater::scheduleTonewandOTAControlWriteTimeout() {
    cancelTimer(controlWriteTimer_);
    if (!pendingWrite_) return;
    const Op op = pendingWrite_->operation;
    // The bytes are kept along with the operation because two BEGIN fragments share the same
    // operation; comparing both keeps a timer armed for one fragment from failing the next.
    const OtaBytes data = pendingWrite_->data;
    controlWriteTimer_ = after(kWriteTimeout, [this, op, data] {
        controlWriteTimer_.reset();
        if (!pendingWrite_ || pendingWrite_->operation != op || pendingWrite_->data != data) return;
        log("CONTROL timeout op=" + std::string(opName(op)) + " bytes=" + std::to_string(data.size()));
        handleTonewandOTAControlWrite("The request timed out.");
    });
}

// An empty error means the write was acknowledged. Calls without a pending write are ignored, so a
// late answer to a write already given up has no effect.
void TonewandFirmwareUpdater::handleTonewandOTAControlWrite(const std::string& error) {
    if (!pendingWrite_) return;
    cancelTimer(controlWriteTimer_);
    // A copy, because pendingWrite_ is cleared and possibly refilled before the operation is
    // looked at again.
    const PendingTonewandOTAControlWrite done = *pendingWrite_;
    const std::string name = opName(done.operation);
    if (!error.empty()) {
        log("CONTROL error op=" + name + " detail=" + error);
        pendingWrite_.reset();
        if (sendQueuedTonewandOTAControlWrite()) {
            // A BEGIN piece or FINISH that loses its turn would leave the transfer waiting for an
            // acknowledgement that never comes: the update fails instead. An update that is no
            // longer active (a cancel queued the ABORT that took the turn) keeps its state.
            if ((done.operation == Op::begin || done.operation == Op::finish) && isActive(state())) {
                log("FAIL control op=" + name + " replaced");
                if (done.operation == Op::begin) otaBeginSent_ = false;
                if (done.operation == Op::finish) otaFinishSent_ = false;
                // pendingWrite_ now holds the write that took the turn. If that is already an
                // ABORT, no second one is asked for.
                failUpdate(pendingWrite_ && pendingWrite_->operation != Op::abort);
            }
            return;
        }
        PendingTonewandOTAControlWrite retry = done;
        // Each write carries its own retry count. If no attempt is answered, four sends of 3 s and
        // three pauses of 0.5 s make 13.5 s before the operation is given up.
        if (retry.retryPolicy.allowRetry()) {
            // Put back for the length of the pause, so that a write arriving meanwhile is queued
            // and does not overtake the retry.
            pendingWrite_ = retry;
            log("CONTROL retry op=" + name + " attempt=" + std::to_string(retry.retryPolicy.timeoutRetries));
            const OtaBytes data = retry.data;
            const Op op = retry.operation;
            controlWriteTimer_ = after(kRetryDelay, [this, op, data] {
                controlWriteTimer_.reset();
                if (!pendingWrite_ || pendingWrite_->operation != op || pendingWrite_->data != data ||
                    !linkUp())
                    return;
                sendPendingTonewandOTAControlWrite();
            });
            return;
        }
        log("CONTROL fail op=" + name + " retries=exhausted");
        switch (done.operation) {
            case Op::abort:
                // The stick has not taken the ABORT, so it is noted as owed instead of failing
                // anything.
                recordOwedAbort();
                break;
            case Op::finish:
                otaFinishSent_ = false;
                failUpdate(true);
                break;
            case Op::begin:
                otaBeginSent_ = false;
                failUpdate(true);
                break;
            // Without INFO an active update cannot go on. Otherwise the stored INFO and version
            // are dropped, so the card does not show data the stick no longer confirms.
            case Op::info:
                otaInfoRequested_ = false;
                cancelTimer(infoResponseTimer_);
                if (isActive(state())) {
                    failUpdate(true);
                } else {
                    otaInfo_.reset();
                    link_.setTonewandFirmwareVersion(std::nullopt);
                    setState(State::unavailable);
                    publish();
                }
                break;
        }
        return;
    }
    log("CONTROL ack op=" + name);
    // The slot is freed before the follow-up steps, because they call writeTonewandOTAControl,
    // which would queue their write behind the finished one.
    pendingWrite_.reset();
    // A waiting write goes out in place of the follow-up below; a waiting ABORT therefore stops
    // the remaining BEGIN fragments.
    if (sendQueuedTonewandOTAControlWrite()) return;
    switch (done.operation) {
        case Op::begin:
            // Each acknowledgement releases one more fragment. With three fragments, those for
            // index 0 and 1 send the next one, and that for index 2 clears the list and lets the
            // image data start.
            if (otaBeginFragmentIndex_ + 1 < otaBeginFragments_.size() && linkUp()) {
                ++otaBeginFragmentIndex_;
                writeTonewandOTAControl(otaBeginFragments_[otaBeginFragmentIndex_], Op::begin);
            } else {
                otaBeginFragments_.clear();
                otaBeginFragmentIndex_ = 0;
                // A BEGIN that resumes at the image's end has nothing left to send: FINISH follows.
                if (state() == State::transferring && otaRelease_ && otaRelease_->ota &&
                    otaOffset_ >= otaRelease_->ota->size)
                    queueFinish();
                else
                    scheduleTonewandOTAPump();
            }
            break;
        // The acknowledgement shows only that FINISH arrived, not that the image was accepted, so
        // the state is left as it is.
        case Op::finish:
            break;
        case Op::abort:
            // An update that has not ended asks the stick for its state again after the ABORT; a
            // cancelled or failed one needs no further exchange.
            if (state() != State::cancelled && state() != State::failed) requestTonewandOTAInfo();
            break;
        case Op::info:
            // The wait for the answer starts only now, so time spent on write retries does not
            // count against it.
            if (otaInfoRequested_) scheduleTonewandOTAInfoResponseTimeout();
            if (state() == State::transferring) beginTonewandOTAIfReady();
            break;
    }
}

// Drops a waiting write but keeps a waiting ABORT, which the stick still needs. A write in flight
// cannot be recalled, so it keeps its slot and its timer.
void TonewandFirmwareUpdater::cancelPendingTonewandOTAControlWrite() {
    if (queuedWrite_ && queuedWrite_->operation != Op::abort) queuedWrite_.reset();
    if (!pendingWrite_) cancelTimer(controlWriteTimer_);
}

// Prefers the connected stick and falls back to the update's target, which is still known after a
// disconnect. With neither, nothing is recorded.
void TonewandFirmwareUpdater::recordOwedAbort() {
    if (const auto id = connectedID())
        link_.otaAbortState.targetPeripheralID = *id;
    else if (link_.otaTargetPeripheralID)
        link_.otaAbortState.targetPeripheralID = *link_.otaTargetPeripheralID;
}

void TonewandFirmwareUpdater::clearTonewandOTAControlWriteForDisconnect() {
    // Must precede the resets below, which would lose the ABORT. It counts in either slot, since
    // one in flight may not have reached the stick.
    if ((pendingWrite_ && pendingWrite_->operation == Op::abort) ||
        (queuedWrite_ && queuedWrite_->operation == Op::abort))
        recordOwedAbort();
    cancelTimer(controlWriteTimer_);
    pendingWrite_.reset();
    queuedWrite_.reset();
}

// The flag allows one INFO exchange at a time and is cleared by the answer or by giving up.
void TonewandFirmwareUpdater::requestTonewandOTAInfo() {
    if (otaInfoRequested_ || !linkUp()) return;
    otaInfoRequested_ = true;
    writeTonewandOTAControl({TonewandOTAOpcode::infoRequest}, Op::info);
}

void TonewandFirmwareUpdater::scheduleTonewandOTAInfoResponseTimeout() {
    cancelTimer(infoResponseTimer_);
    infoResponseTimer_ = after(kInfoResponseTimeout, [this] {
        // While a control write is in flight, its own timeout and retries are in charge.
        if (!otaInfoRequested_ || pendingWrite_) return;
        infoResponseTimer_.reset();
        if (!infoRetryPolicy_.allowRetry()) {
            otaInfoRequested_ = false;
            if (!isActive(state())) {
                otaInfo_.reset();
                link_.setTonewandFirmwareVersion(std::nullopt);
                setState(State::unavailable);
                publish();
            } else {
                failUpdate(true);
            }
            return;
        }
        // Cleared first, because requestTonewandOTAInfo returns at once while the flag is set.
        otaInfoRequested_ = false;
        requestTonewandOTAInfo();
    });
}

// The timer's id is not kept, so it cannot be cancelled. It therefore checks on firing that the
// same stick is connected and that its version is still unknown.
void TonewandFirmwareUpdater::scheduleTonewandOTAInfoFallback(const std::string& peripheralID) {
    after(kInfoFallback, [this, peripheralID] {
        if (connectedID() == peripheralID && !link_.tonewandFirmwareVersion()) requestTonewandOTAInfo();
    });
}

void TonewandFirmwareUpdater::abortTonewandOTA() {
    if (linkUp()) {
        // With no ABORT owed, one is sent directly. With one on record, it is sent only if
        // consumeIfPending matches it to the connected stick, so another stick's debt does not
        // abort this one.
        if (!link_.otaAbortState.targetPeripheralID) {
            writeTonewandOTAControl({TonewandOTAOpcode::abort}, Op::abort);
        } else if (consumeIfPending(link_.otaAbortState, connectedID())) {
            writeTonewandOTAControl({TonewandOTAOpcode::abort}, Op::abort);
        }
        return;
    }
    // Without a usable link the ABORT is only recorded, preferably for the stick the update was
    // started on.
    if (link_.otaTargetPeripheralID)
        link_.otaAbortState.targetPeripheralID = *link_.otaTargetPeripheralID;
    else if (const auto id = connectedID())
        link_.otaAbortState.targetPeripheralID = *id;
}

}  // namespace kh
