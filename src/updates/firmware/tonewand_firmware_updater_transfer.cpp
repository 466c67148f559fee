// The image transfer: BEGIN (whole or in fragments), DATA bursts of at most eight writes without
// response paced by STATUS acknowledgements, retries after silent bursts, FINISH.

#include "updates/firmware/tonewand_firmware_updater.h"

#include <algorithm>
#include <fstream>

#include "device/link/ble_gatt_profile.h"
#include "device/link/ble_manager.h"

namespace kh {
namespace {

// Each burst arms this wait afresh. When 3000 ms pass before the burst is fully acknowledged, the
// transfer rewinds or, with its retries spent, fails.
constexpr Millis kAckTimeout{3000};
constexpr int kFramesPerBurst = 8;
// Offsets and sizes go to the stick in 32-bit fields, so 4294967295 is the largest image size that
// survives the casts below.
constexpr std::int64_t kMaxImageSize = 0xFFFFFFFFll;

// A file system error becomes -1, which beginTonewandOTAIfReady rejects together with a wrong
// size.
std::int64_t fileSize(const std::filesystem::path& p) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(p, ec);
    return ec ? -1 : static_cast<std::int64_t>(size);
}

}  // namespace

// Serves the time-out retry and the restart asked for by the stick. While a precondition is
// missing it returns without changing anything, so it may be called early and again; otaBeginSent_
// then stops a second BEGIN until a caller clears it.
void TonewandFirmwareUpdater::beginTonewandOTAIfReady() {
    if (blocksTransfer(link_.otaAbortState, connectedID())) {
        abortTonewandOTA();
        return;
    }
    if (state() != State::transferring || otaBeginSent_ || !otaRelease_ || !otaRelease_->ota || !otaInfo_ ||
        !otaImageURL_ || !otaSignature_ || !connectedID() || !link_.hasOtaControlCharacteristic() ||
        !link_.hasOtaDataCharacteristic() || !link_.central())
        return;
    const auto& artifact = *otaRelease_->ota;
    const std::int64_t size = fileSize(*otaImageURL_);
    if (size < 0 || size != artifact.size || size > kMaxImageSize) {
        log("FAIL begin invalidArtifact expected=" + std::to_string(artifact.size) +
            " actual=" + std::to_string(fileSize(*otaImageURL_)));
        failUpdate(true, false);
        return;
    }
    BleCentral& central = *link_.central();
    const std::string id = *connectedID();
    const std::size_t writeMax = central.maximumWriteLength(id, BleWriteType::withResponse);
    const std::size_t writeNRMax = central.maximumWriteLength(id, BleWriteType::withoutResponse);
    // Four bytes of each write hold the offset that encodeData puts first: a limit of 185 gives
    // chunks of 181, and 600 is capped at 480. The subtraction is signed, so a limit of 3 gives -1
    // and then 1 instead of wrapping round.
    otaChunkSize_ = std::clamp<std::int64_t>(static_cast<std::int64_t>(writeNRMax) - 4, 1, 480);
    // A stick reporting hardware 14 with version 1.2.0 is sent 12 in the BEGIN; others get their
    // own number back. Only the frame changes: otaInfo_ keeps the reported value, and the log
    // shows both.
    const std::uint8_t metadataHardware =
        otaInfo_->hardware == 14 && otaInfo_->version == "1.2.0" ? 12 : otaInfo_->hardware;
    TonewandOTABegin begin;
    begin.schema = 1;
    begin.hardware = metadataHardware;
    begin.protocolVersion = otaInfo_->protocolVersion;
    begin.version = otaRelease_->latest.description();
    begin.imageSize = static_cast<std::uint32_t>(size);
    begin.sha256 = TonewandOTAFileVerifier::hexData(artifact.sha256);
    begin.signature = *otaSignature_;
    begin.resumeOffset = static_cast<std::uint32_t>(std::clamp<std::int64_t>(otaOffset_, 0, kMaxImageSize));
    auto encoded = TonewandOTAProtocol::encodeBeginFragments(begin, writeMax);
    // e is null when encoding worked, and the short circuit keeps std::get away from a variant
    // that holds an error, where it would throw.
    if (auto* e = std::get_if<TonewandOTAProtocolError>(&encoded);
        e || std::get<std::vector<OtaBytes>>(encoded).empty()) {
        log("FAIL begin encoding error=" +
            TonewandOTAProtocol::describe(e ? *e : TonewandOTAProtocolError::invalidValue));
        failUpdate(true, false);
        return;
    }
    otaBeginFragments_ = std::move(std::get<std::vector<OtaBytes>>(encoded));
    otaBeginFragmentIndex_ = 0;
    log("BEGIN prepared fragments=" + std::to_string(otaBeginFragments_.size()) +
        " imageSize=" + std::to_string(size) + " deviceHardware=" + std::to_string(otaInfo_->hardware) +
        " metadataHardware=" + std::to_string(metadataHardware) + " currentVersion=" + otaInfo_->version +
        " resume=" + std::to_string(otaOffset_) + " chunk=" + std::to_string(otaChunkSize_) +
        " writeMax=" + std::to_string(writeMax) + " writeNRMax=" + std::to_string(writeNRMax));
    // Flag, window and send offset are set before the write, so they already describe this attempt
    // when it is handed over. The window starts with its three offsets equal, which lets the first
    // burst begin at the resume point.
    otaBeginSent_ = true;
    window_.restart(otaOffset_);
    otaSendOffset_ = otaOffset_;
    if (!writeTonewandOTAControl(otaBeginFragments_.front(), Op::begin)) {
        // Both control slots are busy: the BEGIN would vanish and the transfer stall.
        log("FAIL begin queueFull");
        otaBeginSent_ = false;
        otaBeginFragments_.clear();
        failUpdate(true);
    }
}

// Several requests before the timer fires collapse into one pump. The flag is cleared ahead of the
// pump, so a request made while it runs is not lost.
void TonewandFirmwareUpdater::scheduleTonewandOTAPump() {
    if (pumpScheduled_) return;
    pumpScheduled_ = true;
    pumpTimer_ = after(Millis{0}, [this] {
        pumpTimer_.reset();
        pumpScheduled_ = false;
        pumpTonewandOTA();
    });
}

// Sends one burst and then stops: canStartBurst holds again only once the whole previous burst is
// acknowledged. Pending control writes also hold it back, which keeps data from overtaking a BEGIN
// still in hand. The file is opened anew for each burst, so no handle stays open between them.
void TonewandFirmwareUpdater::pumpTonewandOTA() {
    if (state() != State::transferring || !otaBeginSent_ || pendingWrite_ || queuedWrite_ ||
        !window_.canStartBurst() || !otaImageURL_ || !link_.hasOtaDataCharacteristic() || !connectedID() ||
        !link_.central() || !otaRelease_ || !otaRelease_->ota)
        return;
    const std::int64_t size = otaRelease_->ota->size;
    BleCentral& central = *link_.central();
    const std::string id = *connectedID();
    std::ifstream in(*otaImageURL_, std::ios::binary);
    auto readFailure = [&](const std::string& why) {
        log("FAIL dataRead offset=" + std::to_string(otaSendOffset_) + " error=" + why);
        failUpdate(true);
    };
    if (!in) {
        readFailure("The file couldn't be opened.");
        return;
    }
    const std::int64_t start = otaSendOffset_;
    int frames = 0;
    std::vector<std::uint8_t> chunk;
    for (; frames < kFramesPerBurst; ++frames) {
        if (otaSendOffset_ >= size || !central.canSendWriteWithoutResponse(id)) break;
        // The last chunk takes what is left: an image of 1000 bytes with chunks of 480 goes out as
        // 480, 480 and 40.
        const std::int64_t count = std::min(size - otaSendOffset_, otaChunkSize_);
        chunk.resize(static_cast<std::size_t>(count));
        // A rewind or restart can land in the middle of the image, so the position is set from the
        // offset each time.
        in.seekg(otaSendOffset_);
        in.read(reinterpret_cast<char*>(chunk.data()), count);
        if (!in || in.gcount() != count) {
            readFailure("The file couldn't be read because it is corrupt.");
            return;
        }
        central.write(id, LinkUUID::otaDataCharUUID,
                      TonewandOTAProtocol::encodeData(static_cast<std::uint32_t>(otaSendOffset_),
                                                      chunk.data(), chunk.size()),
                      BleWriteType::withoutResponse);
        otaSendOffset_ += count;
        window_.noteSent(otaSendOffset_);
    }
    if (frames > 0) {
        log("DATA sent chunks=" + std::to_string(frames) + " range=" + std::to_string(start) + "..<" +
            std::to_string(otaSendOffset_) +
            " canSend=" + (central.canSendWriteWithoutResponse(id) ? "true" : "false"));
        scheduleTonewandOTAAckTimeout(window_.sendOffset);
    }
}

// Arming replaces the previous timer. The expected offset is captured by value and compared with
// the live window on expiry, so a timer whose burst has since been acknowledged does nothing.
void TonewandFirmwareUpdater::scheduleTonewandOTAAckTimeout(std::int64_t expected) {
    cancelTimer(ackTimeoutTimer_);
    ackTimeoutTimer_ = after(kAckTimeout, [this, expected] {
        ackTimeoutTimer_.reset();
        if (state() != State::transferring || !window_.timeoutCounts(expected)) return;
        // Time-outs one to three are retried and the fourth in a row fails;
        // handleTonewandOTAStatus resets the count whenever the acknowledgement advances.
        if (!ackRetryPolicy_.allowRetry()) {
            log("FAIL dataAck retries=exhausted expected=" + std::to_string(expected) +
                " accepted=" + std::to_string(window_.acknowledgedOffset));
            failUpdate(true);
            return;
        }
        log("DATA retry attempt=" + std::to_string(ackRetryPolicy_.timeoutRetries) + " expected=" +
            std::to_string(expected) + " rewind=" + std::to_string(window_.acknowledgedOffset));
        // Goes back to the last acknowledged byte: with 3840 accepted and 7680 sent, the new BEGIN
        // carries 3840 as its resume offset. otaBeginSent_ must be cleared before the call, or
        // beginTonewandOTAIfReady would return at once.
        otaOffset_ = window_.acknowledgedOffset;
        window_.restart(otaOffset_);
        otaSendOffset_ = otaOffset_;
        otaBeginSent_ = false;
        beginTonewandOTAIfReady();
    });
}

void TonewandFirmwareUpdater::handleTonewandOTAStatus(const TonewandOTAStatus& s) {
    if (!isActive(state())) return;
    const auto deviceState = static_cast<int>(s.state);
    log("STATUS deviceState=" + std::to_string(deviceState) + " error=" + std::to_string(s.error) +
        " accepted=" + std::to_string(s.acceptedOffset) + " hostAck=" +
        std::to_string(window_.acknowledgedOffset) + " hostSent=" + std::to_string(window_.sendOffset));
    // Tested ahead of the general error branch, so this code leads to a new BEGIN at the offset
    // the stick names and not straight to failUpdate.
    if (s.error == kTonewandOTARestartError) {
        cancelTimer(ackTimeoutTimer_);
        ackRetryPolicy_ = {};
        cancelPendingTonewandOTAControlWrite();
        otaFinishSent_ = false;
        const std::int64_t size = otaRelease_ && otaRelease_->ota ? otaRelease_->ota->size : 0;
        if (static_cast<std::int64_t>(s.acceptedOffset) > size) {
            // A restart point past the image's end would leave nothing to send and nothing to finish.
            log("FAIL device restart accepted=" + std::to_string(s.acceptedOffset) +
                " size=" + std::to_string(size));
            failUpdate(true);
            return;
        }
        otaOffset_ = s.acceptedOffset;
        window_.restart(otaOffset_);
        otaSendOffset_ = otaOffset_;
        otaBeginSent_ = false;
        otaBeginFragments_.clear();
        otaBeginFragmentIndex_ = 0;
        // beginTonewandOTAIfReady sends only in State::transferring, so the state has to go back
        // before the call.
        if (state() == State::waitingForReboot) setState(State::transferring);
        beginTonewandOTAIfReady();
        return;
    }
    if (s.error != 0) {
        log("FAIL device error=" + std::to_string(s.error) + " deviceState=" + std::to_string(deviceState) +
            " accepted=" + std::to_string(s.acceptedOffset));
        failUpdate(false);
        return;
    }
    // The offset is clamped between acknowledged and sent. With 3840 and 7680, a status of 5760 is
    // progress, a late 1920 changes nothing and 9000 counts as 7680.
    if (window_.acknowledge(s.acceptedOffset)) ackRetryPolicy_ = {};
    otaOffset_ = window_.acknowledgedOffset;
    otaSendOffset_ = window_.sendOffset;
    // A partial acknowledgement leaves the timer running on its first deadline.
    if (window_.acknowledgedOffset >= window_.endOffset) cancelTimer(ackTimeoutTimer_);
    if (otaRelease_ && otaRelease_->ota && otaRelease_->ota->size > 0)
        setProgress(std::min(1.0, double(otaOffset_) / double(otaRelease_->ota->size)));
    if (s.state == TonewandOTAState::validating || s.state == TonewandOTAState::rebootPending) {
        cancelTimer(ackTimeoutTimer_);
        enterWaitingForReboot();
        return;
    }
    if (state() != State::transferring || !otaRelease_ || !otaRelease_->ota) return;
    if (otaOffset_ >= otaRelease_->ota->size) {
        if (!otaFinishSent_ && !pendingWrite_ && linkUp()) queueFinish();
    } else if (window_.canStartBurst()) {
        scheduleTonewandOTAPump();
    }
}

// The flag is set only once the write is taken, and keeps repeated STATUS frames at full offset
// from sending FINISH twice.
void TonewandFirmwareUpdater::queueFinish() {
    if (otaFinishSent_ || !linkUp()) return;
    if (!writeTonewandOTAControl({TonewandOTAOpcode::finish}, Op::finish)) {
        log("FAIL finish queueFull");
        failUpdate(true);
        return;
    }
    otaFinishSent_ = true;
    enterWaitingForReboot();
}

void TonewandFirmwareUpdater::enterWaitingForReboot() {
    // Read before setState overwrites it: FINISH and a later STATUS both lead here, and the second
    // entry must not extend the deadline.
    const bool waiting = state() == State::waitingForReboot || state() == State::verifying;
    setState(State::waitingForReboot);
    if (waiting && rebootDeadlineTimer_) return;  // the first deadline stands
    // A stick that never comes back (or never reports) must not hold the link for ever.
    cancelTimer(rebootDeadlineTimer_);
    rebootDeadlineTimer_ = after(kRebootDeadline, [this] {
        rebootDeadlineTimer_.reset();
        if (state() != State::waitingForReboot && state() != State::verifying) return;
        log("FAIL rebootDeadline seconds=" + std::to_string(kRebootDeadline.count() / 1000));
        clearTonewandOTABootVerification();
        failUpdate(false);
    });
}

// Returns text only for an INFO or STATUS frame that fails to decode; empty values and other
// opcodes give nullopt, just as handled frames do.
std::optional<std::string> TonewandFirmwareUpdater::handleStatusValue(const OtaBytes& value) {
    if (value.empty()) return std::nullopt;
    if (value[0] == TonewandOTAOpcode::info) {
        const auto r = TonewandOTAProtocol::decodeInfo(value);
        if (auto* e = std::get_if<TonewandOTAProtocolError>(&r)) return TonewandOTAProtocol::describe(*e);
        handleTonewandOTAInfo(std::get<TonewandOTAInfo>(r));
    } else if (value[0] == TonewandOTAOpcode::status) {
        const auto r = TonewandOTAProtocol::decodeStatus(value);
        if (auto* e = std::get_if<TonewandOTAProtocolError>(&r)) return TonewandOTAProtocol::describe(*e);
        handleTonewandOTAStatus(std::get<TonewandOTAStatus>(r));
    }
    return std::nullopt;
}

}  // namespace kh
