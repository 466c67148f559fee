// Write paths: direct control writes, the legacy tracked write, approval writes and the
// application-switcher queue, with the completion routing by a per-characteristic FIFO of kinds.

#include "base/text_utf8.h"
#include "device/link/ble_log.h"
#include "device/link/ble_manager.h"

#include <cstdio>

namespace kh {

namespace {

// Shared by the legacy and approval retries. The application switcher retries at once instead.
constexpr Millis kRetryDelay{500};

std::string hexByte(std::uint8_t b) {
    char buf[3];
    std::snprintf(buf, sizeof buf, "%02X", b);
    return buf;
}

}  // namespace

// Returns 0 when there is no link, which makes size checks against it reject any non-empty frame.
std::size_t BLEManager::maximumWriteLength() const {
    if (!central_ || !connectedPeripheral_) return 0;
    return central_->maximumWriteLength(*connectedPeripheral_, BleWriteType::withResponse);
}

// Dereferences both the central and the peripheral without checking, so every caller must have
// tested them first.
void BLEManager::issueWrite(const std::string& characteristic, const BleBytes& data) {
    central_->write(*connectedPeripheral_, characteristic, data, BleWriteType::withResponse);
}

// Records neither a pending write nor a kind. A failed control write therefore ends in
// handleLegacyCompletion, which logs it and, finding nothing pending, does not send it again.
bool BLEManager::writeControlFrame(const BleBytes& frame) {
    if (firmwareGuard() || !controlCharacteristic_ || !connectedPeripheral_ || !central_) return false;
    Busy busy(*this);
    ++writeCounts_.control;
    issueWrite(LinkUUID::controlCharUUID, frame);
    return true;
}

// Keeps one pending frame per characteristic. A newer frame replaces the older one and restarts
// its retry count at 0, so a retry sends the latest status, not an outdated one.
void BLEManager::writeStatusFrame(const BleBytes& frame) {
    if (firmwareGuard() || !claudeStatusCharacteristic_ || !connectedPeripheral_ || !central_) return;
    Busy busy(*this);
    const std::string& uuid = LinkUUID::claudeStatusCharUUID;
    // The status characteristic is the one retryable characteristic.
    pendingWrites_[uuid] = PendingWrite{frame, uuid, 0};
    // The kind is queued before the write is issued, so it is already there when the completion
    // arrives.
    inFlightWriteKinds_[uuid].push_back(TrackedWriteKind::legacy);
    ++writeCounts_.legacy;
    issueWrite(uuid, frame);
}

// A completion carries no frame identity, so it is matched by order: the front kind belongs to the
// oldest outstanding write on that characteristic. With approval then legacy queued, the first
// completion goes to the approval handler and the second to the legacy one. Each issued status
// write must therefore push exactly one kind.
void BLEManager::handleWriteCompleted(const std::string&, const std::string& characteristic,
                                      const std::string& error) {
    if (characteristic == LinkUUID::otaControlCharUUID) {
        if (firmwareUpdate.handleControlWrite) firmwareUpdate.handleControlWrite(error);
        return;
    }
    auto it = inFlightWriteKinds_.find(characteristic);
    if (it != inFlightWriteKinds_.end() && !it->second.empty()) {
        const TrackedWriteKind kind = it->second.front();
        it->second.pop_front();
        // Empty lists are removed, so the map holds only characteristics with writes outstanding.
        if (it->second.empty()) inFlightWriteKinds_.erase(it);
        if (kind == TrackedWriteKind::applicationSwitcher) {
            handleApplicationSwitcherWriteCompletion(error);
            return;
        }
        if (kind == TrackedWriteKind::approval) {
            handleApprovalWriteCompletion(error);
            return;
        }
    }
    // Reached for legacy writes and for characteristics with no recorded kind, such as the control
    // characteristic.
    handleLegacyCompletion(characteristic, error);
}

void BLEManager::handleLegacyCompletion(const std::string& characteristic, const std::string& error) {
    if (error.empty()) {
        pendingWrites_.erase(characteristic);
        return;
    }
    bleError("BLE write failed [" + utf8::firstCodePoints(characteristic, 8) + "]: " + error);
    auto it = pendingWrites_.find(characteristic);
    if (it == pendingWrites_.end()) return;
    // The count starts at 0 and rises before each retry, so a frame is written at most three
    // times: once, then two retries.
    if (it->second.retryCount >= 2) {
        bleError("BLE write gave up after 2 retries for [" + utf8::firstCodePoints(characteristic, 8) + "]");
        pendingWrites_.erase(it);
        return;
    }
    ++it->second.retryCount;
    bleInfo("BLE write retry " + std::to_string(it->second.retryCount) + "/2 for [" +
            utf8::firstCodePoints(characteristic, 8) + "]");
    after(kRetryDelay, [this, characteristic] {
        // Looked up again by key, because the entry may have been replaced or erased during the
        // delay and an iterator from before could be invalid.
        auto entry = pendingWrites_.find(characteristic);
        // Once the guard is up the pending frame is discarded, not kept for afterwards.
        if (firmwareGuard()) {
            if (entry != pendingWrites_.end()) pendingWrites_.erase(entry);
            return;
        }
        if (entry == pendingWrites_.end() || !connectedPeripheral_ || !central_) return;
        inFlightWriteKinds_[entry->second.characteristic].push_back(TrackedWriteKind::legacy);
        ++writeCounts_.legacy;
        issueWrite(entry->second.characteristic, entry->second.data);
    });
}

void BLEManager::sendApprovalFrame(const BleBytes& frame) {
    // The empty check also makes frame[0] valid in the log lines below.
    if (firmwareGuard() || deviceProtocolVersion_ < 5 || !claudeStatusCharacteristic_ ||
        !connectedPeripheral_ || !central_ || frame.empty())
        return;
    Busy busy(*this);
    const std::size_t maxLength = maximumWriteLength();
    if (frame.size() > maxLength) {
        bleError("approval frame 0x" + hexByte(frame[0]) + " len=" + std::to_string(frame.size()) +
                 " > 可写上限 " + std::to_string(maxLength) + ",暂不发送(pendingFrames 重推兜底)");
        return;
    }
    // Two queues move together: this one holds the data and retry count, the kinds list holds the
    // routing. Every approval write must push to both, or a completion would be matched with the
    // wrong frame.
    approvalInFlight_.push_back({frame, 0});
    inFlightWriteKinds_[LinkUUID::claudeStatusCharUUID].push_back(TrackedWriteKind::approval);
    ++writeCounts_.approval;
    issueWrite(LinkUUID::claudeStatusCharUUID, frame);
    bleInfo("Sent approval frame 0x" + hexByte(frame[0]) + " len=" + std::to_string(frame.size()));
}

void BLEManager::handleApprovalWriteCompletion(const std::string& error) {
    if (approvalInFlight_.empty()) {
        bleError("approval write completion 但 approvalInFlight 为空(FIFO 失配?)");
        return;
    }
    // Copied before the pop, which destroys the element; the retry below also needs its own copy.
    QueuedFrame entry = approvalInFlight_.front();
    approvalInFlight_.pop_front();
    if (error.empty()) return;
    bleError("approval frame write failed: " + error);
    // Retries carry counts 1, 2 and 3, so the fourth failed write is the last.
    if (entry.retryCount >= 3) {
        bleError("approval frame 0x" + hexByte(entry.data.empty() ? 0 : entry.data[0]) +
                 " 放弃(重试 3 次耗尽);0x55 靠 Coordinator.pendingFrames "
                 "重连重推,0x56 靠设备 0x36 重发触发重新应答");
        return;
    }
    bleInfo("approval frame retry " + std::to_string(entry.retryCount + 1) + "/3");
    after(kRetryDelay, [this, entry] {
        if (firmwareGuard()) return;
        if (!connectedPeripheral_ || !claudeStatusCharacteristic_ || !central_) {
            bleError("approval frame retry 中止:连接已断,交由重连重推");
            return;
        }
        // The retry joins the back of the queue, since approval frames issued during the delay are
        // now ahead of it.
        approvalInFlight_.push_back({entry.data, entry.retryCount + 1});
        inFlightWriteKinds_[LinkUUID::claudeStatusCharUUID].push_back(TrackedWriteKind::approval);
        ++writeCounts_.approval;
        issueWrite(LinkUUID::claudeStatusCharUUID, entry.data);
    });
}

// Clears only the waiting frames. If one is in flight, the pump call does nothing and that frame's
// completion starts the new queue.
void BLEManager::replaceApplicationSwitcherQueue(std::vector<BleBytes> frames) {
    Busy busy(*this);
    applicationSwitcherWriteQueue_.clear();
    for (auto& f : frames)
        applicationSwitcherWriteQueue_.push_back({std::move(f), 0});
    pumpApplicationSwitcherWrite();
}

// Issues at most one frame at a time, which keeps a sequence in order even when a frame has to be
// retried. When a condition fails, the queue stays untouched for a later call.
void BLEManager::pumpApplicationSwitcherWrite() {
    if (applicationSwitcherWriteInFlight_ || applicationSwitcherWriteQueue_.empty() || firmwareGuard() ||
        !connectedPeripheral_ || !claudeStatusCharacteristic_ || !central_)
        return;
    applicationSwitcherWriteInFlight_ = applicationSwitcherWriteQueue_.front();
    applicationSwitcherWriteQueue_.pop_front();
    inFlightWriteKinds_[LinkUUID::claudeStatusCharUUID].push_back(TrackedWriteKind::applicationSwitcher);
    ++writeCounts_.applicationSwitcher;
    issueWrite(LinkUUID::claudeStatusCharUUID, applicationSwitcherWriteInFlight_->data);
}

void BLEManager::handleApplicationSwitcherWriteCompletion(const std::string& error) {
    if (!applicationSwitcherWriteInFlight_) {
        bleError("application-switcher write completion without an in-flight frame");
        return;
    }
    QueuedFrame frame = *applicationSwitcherWriteInFlight_;
    // Must be cleared before pumping, because the pump returns at once while a frame is marked in
    // flight.
    applicationSwitcherWriteInFlight_.reset();
    if (error.empty()) {
        pumpApplicationSwitcherWrite();
        return;
    }
    if (frame.retryCount >= 2) {
        bleError("application-switcher frame gave up: " + error);
        // After three failed attempts the rest of the sequence is dropped too, so the device is
        // not sent later frames without the one before them.
        applicationSwitcherWriteQueue_.clear();
        return;
    }
    // Goes back to the front so that it is sent before the frames that follow it.
    applicationSwitcherWriteQueue_.push_front({frame.data, frame.retryCount + 1});
    pumpApplicationSwitcherWrite();
}

}  // namespace kh
