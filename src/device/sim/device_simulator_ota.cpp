// The simulated stick's OTA side: INFO on read and on request, BEGIN whole or in fragments checked
// as the firmware would (size, signature over the announced digest), DATA into a buffer with one
// STATUS per burst, the digest checked at the end, FINISH and a reboot into the new version; and
// the fault scripts of SimulatedOta.

#include "device/sim/device_simulator.h"

#include <array>

#include "device/protocol/gatt_profile.h"
#include "updates/tonewand_ota_file_verifier.h"

#include <openssl/evp.h>

namespace kh {
namespace {

// Update state is split in two: the script-visible SimulatedOta holds the state, the counters and
// the bytes received, while OtaRuntime holds the BEGIN in force, its fragments and the burst flag.
// A BEGIN that passes its checks must come before DATA is stored; in-order DATA then grows the
// buffer, and FINISH starts the reboot timer only when otaImageComplete agrees. The reboot takes
// the device out of range, and a second timer brings it back with a fresh OtaRuntime. Timer
// callbacks look the device up again by id, since scripts may remove it meanwhile.
const std::string kOtaStatusChar{MoorPanelBLE::otaStatusCharUUID};

// Errors the stick reports (numbers only; the host tells them apart by number).
constexpr std::uint8_t kErrorBadBegin = 1;
constexpr std::uint8_t kErrorBadSignature = 2;
// Also the answer to a FINISH with no BEGIN or with a short image, since otaImageComplete is false
// for those too.
constexpr std::uint8_t kErrorBadDigest = 3;
constexpr std::uint8_t kErrorRestart = 4;
constexpr std::uint8_t kErrorNoBegin = 5;

}  // namespace

SimulatedOta* DeviceSimulator::ota(const std::string& id) {
    SimulatedDevice* d = device(id);
    return d ? &d->ota : nullptr;
}

// False until a BEGIN has passed its checks, and false again after an abort or a completed reboot,
// because both discard that BEGIN.
bool DeviceSimulator::otaImageComplete(const std::string& id) const {
    const auto d = devices_.find(id);
    const auto rt = otaRuntime_.find(id);
    if (d == devices_.end() || rt == otaRuntime_.end() || !rt->second.begin) return false;
    const auto& begin = *rt->second.begin;
    const auto& image = d->second.ota.received;
    if (image.size() != begin.imageSize) return false;
    std::array<unsigned char, 32> digest{};
    unsigned int n = 0;
    EVP_Digest(image.data(), image.size(), digest.data(), &n, EVP_sha256(), nullptr);
    return std::vector<std::uint8_t>(digest.begin(), digest.end()) == begin.sha256;
}

BleBytes DeviceSimulator::otaInfoValue(const SimulatedDevice& d) const {
    const SimulatedOta& o = d.ota;
    return TonewandOTAProtocol::encodeInfo({o.schema, o.product, o.hardware, o.protocol, o.state, o.version});
}

void DeviceSimulator::sendOtaInfo(const std::string& id) {
    const SimulatedDevice* d = device(id);
    if (d) notify(id, kOtaStatusChar, otaInfoValue(*d), false);
}

void DeviceSimulator::sendOtaStatus(const std::string& id, std::uint32_t accepted, std::uint8_t error) {
    SimulatedDevice* d = device(id);
    if (!d) return;
    // Error reports use up this counter as well as plain acknowledgements; INFO does not pass
    // through here and is never lost this way.
    if (d->ota.loseStatus > 0) {
        --d->ota.loseStatus;
        return;
    }
    notify(id, kOtaStatusChar, TonewandOTAProtocol::encodeStatus({d->ota.state, accepted, error}), false);
}

bool DeviceSimulator::answerOtaControlWrite(const std::string& id, const BleBytes& value) {
    // at() throws for an unknown id, so the caller must have established that the device exists.
    SimulatedDevice& d = devices_.at(id);
    SimulatedOta& o = d.ota;
    OtaRuntime& rt = otaRuntime_[id];
    if (value.empty()) return true;
    switch (value[0]) {
        case TonewandOTAOpcode::infoRequest:
            ++o.infoRequests;
            sendOtaInfo(id);
            return true;
        // Forgetting the BEGIN makes later DATA fail with error 5. No STATUS is sent for the abort
        // itself.
        case TonewandOTAOpcode::abort:
            ++o.aborts;
            o.state = TonewandOTAState::idle;
            o.received.clear();
            rt.begin.reset();
            rt.assembler.reset();
            return true;
        case TonewandOTAOpcode::finish: {
            ++o.finishes;
            if (o.restartOnFinish) {
                o.restartOnFinish = false;
                // The buffer's end is the only offset at which DATA is taken, so it is cut back to
                // the restart point: with 1000 bytes held and a restart at 600, the next frame
                // must start at 600. The min keeps resize from padding with zeros.
                o.received.resize(std::min<std::size_t>(o.received.size(), o.restartAcceptedOffset));
                sendOtaStatus(id, o.restartAcceptedOffset, kErrorRestart);
                return true;
            }
            if (!otaImageComplete(id)) {
                sendOtaStatus(id, static_cast<std::uint32_t>(o.received.size()), kErrorBadDigest);
                return true;
            }
            // A good FINISH sends no STATUS; what follows is the link dropping after rebootDelay.
            o.state = TonewandOTAState::validating;
            // The weak pointer lets a callback that outlives the simulator return before it
            // touches any member.
            const TimerId t =
                clock_.singleShot(o.rebootDelay, [this, id, alive = std::weak_ptr<bool>(alive_)] {
                    if (!alive.expired()) rebootOta(id);
                });
            timers_.push_back(t);
            return true;
        }
        case TonewandOTAOpcode::begin:
        case TonewandOTAOpcode::beginFragment: {
            const auto outcome = rt.assembler.add(value);
            if (outcome == TonewandOTABeginAssembler::Outcome::needMore) return true;
            // Counts whole announcements, not fragments: a BEGIN sent in three pieces adds one.
            // Malformed ones count too.
            ++o.begins;
            if (outcome == TonewandOTABeginAssembler::Outcome::invalid) {
                sendOtaStatus(id, 0, kErrorBadBegin);
                return true;
            }
            const auto decoded = TonewandOTAProtocol::decodeBegin(rt.assembler.frame());
            rt.assembler.reset();
            if (!std::holds_alternative<TonewandOTABegin>(decoded)) {
                sendOtaStatus(id, 0, kErrorBadBegin);
                return true;
            }
            const TonewandOTABegin begin = std::get<TonewandOTABegin>(decoded);
            // Recorded before the checks below, so refused announcements appear here as well.
            o.beginsReceived.push_back(begin);
            // Hardware 14 also takes images built for 12; the reverse does not hold.
            const bool hardwareOk =
                begin.hardware == o.hardware || (o.hardware == 14 && begin.hardware == 12);
            // A refusal here or at the signature leaves the earlier BEGIN and its buffer
            // untouched.
            if (begin.imageSize == 0 || !hardwareOk || begin.protocolVersion != o.protocol) {
                sendOtaStatus(id, 0, kErrorBadBegin);
                return true;
            }
            if (!o.publicKey.empty()) {
                std::array<std::uint8_t, 32> digest{};
                std::copy(begin.sha256.begin(), begin.sha256.end(), digest.begin());
                if (!TonewandOTAFileVerifier::verifyDigestSignature(digest, begin.signature, o.publicKey)) {
                    sendOtaStatus(id, 0, kErrorBadSignature);
                    return true;
                }
            }
            // A new image starts from nothing; the same image resumes where the buffer ends.
            const bool sameImage =
                rt.begin && rt.begin->sha256 == begin.sha256 && rt.begin->imageSize == begin.imageSize;
            if (!sameImage) o.received.clear();
            rt.begin = begin;
            o.state = TonewandOTAState::prepared;
            // Resuming past the buffer would leave a gap: asked for 4096 while holding 1024, the
            // stick answers error 4 with 1024. The BEGIN is already in force, so DATA may continue
            // from 1024 without a new one.
            if (begin.resumeOffset > o.received.size()) {
                sendOtaStatus(id, static_cast<std::uint32_t>(o.received.size()), kErrorRestart);
                return true;
            }
            // Resuming below the end drops the tail, and offset 0 starts the same image over.
            o.received.resize(begin.resumeOffset);
            return true;
        }
        default:
            return true;
    }
}

void DeviceSimulator::answerOtaData(const std::string& id, const BleBytes& value) {
    if (!isConnected(id) || value.size() < 4) return;
    SimulatedDevice& d = devices_.at(id);
    SimulatedOta& o = d.ota;
    OtaRuntime& rt = otaRuntime_[id];
    ++o.dataFrames;
    if (!rt.begin) {
        sendOtaStatus(id, 0, kErrorNoBegin);
        return;
    }
    // The offset is little-endian: bytes 00 02 00 00 give 512. Widening first keeps the shift by
    // 24 out of a signed int's sign bit.
    const std::uint32_t offset = std::uint32_t(value[0]) | (std::uint32_t(value[1]) << 8) |
                                 (std::uint32_t(value[2]) << 16) | (std::uint32_t(value[3]) << 24);
    // Repeated, early or overshooting frames are dropped whole yet still acknowledged. Holding 400
    // bytes, a frame at 600 changes nothing and the STATUS says 400, which tells the host where to
    // continue.
    if (offset == o.received.size() && o.received.size() + (value.size() - 4) <= rt.begin->imageSize) {
        o.received.insert(o.received.end(), value.begin() + 4, value.end());
        o.state = TonewandOTAState::receiving;
    }
    // The frame that triggers the drop has already been stored, but schedules no STATUS. With 3,
    // the third frame cuts the link.
    if (o.dropAfterDataFrames > 0 && --o.dropAfterDataFrames == 0) {
        dropLink(id);
        return;
    }
    // Later frames of the burst share the pending STATUS, which reads the buffer size only when it
    // is sent.
    if (rt.ackPending) return;
    rt.ackPending = true;
    auto ack = [this, id] {
        OtaRuntime& r = otaRuntime_[id];
        // Cleared before the early return; otherwise a link lost in mid-burst would silence every
        // later STATUS.
        r.ackPending = false;
        SimulatedDevice* dev = device(id);
        if (!dev || !isConnected(id)) return;
        SimulatedOta& so = dev->ota;
        const auto accepted = static_cast<std::uint32_t>(so.received.size());
        // Fires once, at the first STATUS at or past the threshold: with failAtOffset 1000 and
        // acknowledgements at 800 and 1200, the one at 1200 carries the error.
        if (so.failWithError != 0 && accepted >= so.failAtOffset) {
            const std::uint8_t error = so.failWithError;
            so.failWithError = 0;
            if (error == kErrorRestart) {
                so.received.resize(std::min<std::size_t>(so.received.size(), so.restartAcceptedOffset));
                sendOtaStatus(id, so.restartAcceptedOffset, error);
            } else {
                sendOtaStatus(id, accepted, error);
            }
            return;
        }
        sendOtaStatus(id, accepted, 0);
    };
    if (o.ackDelay.count() <= 0) {
        post(ack);
    } else {
        timers_.push_back(clock_.singleShot(o.ackDelay, [this, ack, alive = std::weak_ptr<bool>(alive_)] {
            if (!alive.expired()) emitNow(ack);
        }));
    }
}

void DeviceSimulator::rebootOta(const std::string& id) {
    SimulatedDevice* d = device(id);
    if (!d) return;
    SimulatedOta& o = d->ota;
    OtaRuntime& rt = otaRuntime_[id];
    o.state = TonewandOTAState::rebooted;
    // Taken now and captured by value; with no BEGIN in force the current version stays.
    const std::string newVersion = rt.begin ? rt.begin->version : o.version;
    setInRange(id, false);
    if (o.neverReturnsAfterReboot) return;
    const TimerId t =
        clock_.singleShot(o.rebootDowntime, [this, id, newVersion, alive = std::weak_ptr<bool>(alive_)] {
            if (alive.expired()) return;
            SimulatedDevice* dev = device(id);
            if (!dev) return;
            SimulatedOta& so = dev->ota;
            if (!so.keepsOldVersionAfterReboot) so.version = newVersion;
            so.state = so.keepsOldVersionAfterReboot || !so.confirmsAfterReboot ? TonewandOTAState::idle
                                                                                : TonewandOTAState::confirmed;
            so.received.clear();
            otaRuntime_[id] = OtaRuntime{};
            // Comes last because a pending connect completes once the device is in range, and the
            // host must then find the new version and state.
            setInRange(id, true);
        });
    timers_.push_back(t);
}

}  // namespace kh
