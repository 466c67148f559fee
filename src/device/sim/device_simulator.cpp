/*
 * Plays a Bluetooth central and the devices behind it in memory. A call changes the per-id state
 * (devices, links, faults, firmware-update runtime) at once, while its outcome is queued as a
 * callback and delivered in order, by the Qt event loop or by an explicit flush. Scripted audio
 * takes another path: clock timers fire at the packet times and deliver directly, after draining
 * the queue. Listeners are looked up at delivery, so an event without a handler is simply dropped.
 * Every write is also recorded for later inspection, whether it succeeded or not.
 */
#include "device/sim/device_simulator.h"

#include <QCoreApplication>
#include <QObject>
#include <algorithm>

#include "device/protocol/adpcm.h"
#include "device/protocol/gatt_profile.h"
#include "device/protocol/wav.h"

namespace kh {
namespace {

const std::string kAudioService{MoorPanelBLE::audioServiceUUID};
const std::string kOtaService{MoorPanelBLE::otaServiceUUID};
const std::string kAudioChar{MoorPanelBLE::audioDataCharUUID};
const std::string kControlChar{MoorPanelBLE::controlCharUUID};
const std::string kStatusChar{MoorPanelBLE::claudeStatusCharUUID};
const std::string kPermChar{MoorPanelBLE::permRequestCharUUID};

bool contains(const std::vector<std::string>& list, const std::string& s) {
    return std::find(list.begin(), list.end(), s) != list.end();
}

}  // namespace

SimulatedDevice SimulatedDevice::dialixPad(std::string id, std::string name) {
    SimulatedDevice d;
    d.id = std::move(id);
    // Copied here and moved on the next line; the other way round, this field would be filled from
    // a moved-from string.
    d.name = name;
    d.advertisedName = std::move(name);
    d.protocolVersion = 5;
    d.hardwareRevision = 13;
    d.capabilities = 0x0E;
    return d;
}

// Starts from the pad, so it keeps protocol 5 and hardware revision 13, and a change to the pad's
// values carries over to this device unless it is overridden here.
SimulatedDevice SimulatedDevice::tonewandStick(std::string id, std::string name) {
    SimulatedDevice d = dialixPad(std::move(id), std::move(name));
    d.hasOtaService = true;
    d.capabilities = 0x00;
    return d;
}

SimulatedDevice SimulatedDevice::spindleStick(std::string id, std::string name) {
    SimulatedDevice d = dialixPad(std::move(id), std::move(name));
    d.protocolVersion = 4;
    d.hardwareRevision = 0;
    d.capabilities = 0x00;
    return d;
}

// context_ is the receiver of the queued Qt calls, so destroying it discards a drain that has not
// run yet. alive_ is what the audio timers watch before they touch the simulator.
DeviceSimulator::DeviceSimulator(Clock& clock, BlePowerState initialPower)
    : clock_(clock),
      power_(initialPower),
      context_(std::make_unique<QObject>()),
      alive_(std::make_shared<bool>(true)) {}

// The timer callbacks capture this, so they are cancelled before the members go away. The list
// also holds the ids of timers that have already fired.
DeviceSimulator::~DeviceSimulator() {
    for (const TimerId t : timers_)
        clock_.cancel(t);
}

// --- delivery ---

void DeviceSimulator::post(std::function<void()> fn) {
    // Queued instead of called, so a listener is not re-entered from inside the central call that
    // caused the event.
    queue_.push_back(std::move(fn));
    schedulePost();
}

void DeviceSimulator::schedulePost() {
    // One outstanding drain serves every event queued before it runs. Without a Qt application
    // nothing is scheduled, and the events wait until flush() is called.
    if (drainPosted_ || !QCoreApplication::instance()) return;
    drainPosted_ = true;
    QMetaObject::invokeMethod(
        context_.get(),
        [this] {
            // Cleared before draining, so that an event posted by a callback can schedule another
            // drain. That drain may find the queue already empty, which does no harm.
            drainPosted_ = false;
            flush();
        },
        Qt::QueuedConnection);
}

// Runs callbacks until the queue is empty, including those added by the callbacks themselves, and
// returns how many this call ran. A callback that always posts another would keep it from
// returning.
int DeviceSimulator::flush() {
    int n = 0;
    while (!queue_.empty()) {
        // Taken off the queue before the call, because the callback may post or flush again and
        // must not meet itself at the front.
        auto fn = std::move(queue_.front());
        queue_.pop_front();
        fn();
        ++n;
    }
    return n;
}

void DeviceSimulator::emitNow(std::function<void()> fn) {
    // Drains first, so the immediate event cannot overtake events that were posted earlier.
    flush();
    fn();
}

void DeviceSimulator::setEvents(BleCentralEvents events) {
    events_ = std::move(events);
    // A new listener is told the present power state. The value is captured now; a later power
    // change queues its own event behind this one.
    post([this, state = power_] {
        if (events_.powerStateChanged) events_.powerStateChanged(state);
    });
}

// --- scanning and lookup ---

BlePeripheralInfo DeviceSimulator::infoOf(const SimulatedDevice& d, bool withAdvertisement) const {
    BlePeripheralInfo info;
    info.id = d.id;
    info.name = d.name;
    // Signal strength and advertisement are filled for scan results alone; the connected and known
    // lookups leave them at their defaults.
    if (withAdvertisement) {
        info.rssi = d.rssi;
        info.advertisement.localName = d.advertisedName;
        if (d.advertisesAudioService) info.advertisement.serviceUuids.push_back(kAudioService);
        info.advertisement.manufacturerData = d.manufacturerData;
        info.advertisement.isConnectable = true;
    }
    return info;
}

// Announces a device if the running scan would find it. An empty service filter accepts
// advertisers of the audio service; a device that does not advertise it needs matchesScanFilter,
// whatever the filter. Devices marked alreadyConnected are left out here and are found through
// connectedPeripherals instead.
void DeviceSimulator::report(const SimulatedDevice& d) {
    if (!scanning_ || power_ != BlePowerState::poweredOn || !d.inRange || d.alreadyConnected) return;
    const bool advertised =
        d.advertisesAudioService && (scanServices_.empty() || contains(scanServices_, kAudioService));
    if (!advertised && !d.matchesScanFilter) return;
    // Lets addAdvertiser and setInRange avoid announcing a device twice in one scan; rename does
    // not consult it.
    reportedThisScan_.insert(d.id);
    post([this, info = infoOf(d, true)] {
        if (events_.discovered) events_.discovered(info);
    });
}

void DeviceSimulator::scan(const std::vector<std::string>& serviceUuids) {
    if (power_ != BlePowerState::poweredOn) return;
    scanning_ = true;
    scanServices_ = serviceUuids;
    // Each scan starts afresh, so devices seen in an earlier scan are announced again, in the
    // order they were added.
    reportedThisScan_.clear();
    ++scanCount_;
    for (const std::string& id : order_)
        report(devices_.at(id));
}

void DeviceSimulator::stopScan() {
    scanning_ = false;
}

std::vector<BlePeripheralInfo> DeviceSimulator::connectedPeripherals(const std::vector<std::string>&) {
    std::vector<BlePeripheralInfo> out;
    if (power_ != BlePowerState::poweredOn) return out;
    for (const std::string& id : order_) {
        const SimulatedDevice& d = devices_.at(id);
        const auto link = links_.find(id);
        // A device counts as connected when it is marked so from the start or when this simulator
        // holds a link to it.
        if (d.alreadyConnected || (link != links_.end() && link->second.connected))
            out.push_back(infoOf(d, false));
    }
    return out;
}

std::vector<BlePeripheralInfo> DeviceSimulator::knownPeripherals(const std::vector<std::string>& ids) {
    std::vector<BlePeripheralInfo> out;
    if (power_ != BlePowerState::poweredOn) return out;
    // The result follows the order of the requested ids; unknown ids and devices without
    // knownToSystem are skipped, and being out of range does not matter.
    for (const std::string& id : ids) {
        const auto it = devices_.find(id);
        if (it != devices_.end() && it->second.knownToSystem) out.push_back(infoOf(it->second, false));
    }
    return out;
}

// --- connections ---

void DeviceSimulator::completeConnect(const std::string& id) {
    // The conditions are tested at delivery, so a cancel, a loss of range or a power change after
    // the request still counts. If the device is out of range or set to hang, the request stays
    // pending, and setInRange or setConnectHangs queues another attempt. When two attempts are
    // queued, the first clears pending and the second returns, so connected is reported once.
    post([this, id] {
        Link& l = links_[id];
        const auto d = devices_.find(id);
        if (!l.pending || d == devices_.end() || !d->second.inRange || power_ != BlePowerState::poweredOn)
            return;
        if (faults_[id].connectHangs) return;
        l.pending = false;
        l.connected = true;
        if (events_.connected) events_.connected(id);
    });
}

void DeviceSimulator::connect(const std::string& id) {
    // Recorded before any check, so requests that are then ignored or fail are listed too.
    connectRequests_.push_back(id);
    if (power_ != BlePowerState::poweredOn) return;
    Link& l = links_[id];
    if (l.connected) return;
    if (!devices_.count(id)) {
        post([this, id] {
            if (events_.failedToConnect) events_.failedToConnect(id, "Unknown peripheral.");
        });
        return;
    }
    Faults& f = faults_[id];
    if (f.connectError) {
        const std::string error = *f.connectError;
        // The injected failure is used up by this request; the next one goes through normally.
        f.connectError.reset();
        post([this, id, error] {
            if (events_.failedToConnect) events_.failedToConnect(id, error);
        });
        return;
    }
    // Must be set before the completion is delivered, since completeConnect gives up on a link
    // that is not pending. No timeout ends a pending request.
    l.pending = true;
    completeConnect(id);
}

void DeviceSimulator::cancelConnection(const std::string& id) {
    cancelRequests_.push_back(id);
    Link& l = links_[id];
    if (!l.connected && !l.pending) return;
    // Clears the pending flag and the subscriptions at once, so a completion still in the queue
    // finds nothing to complete. Cancelling a request that never connected also reports a
    // disconnect, with an empty error.
    l = Link{};
    post([this, id] {
        if (events_.disconnected) events_.disconnected(id, "");
    });
}

// --- GATT ---

std::vector<BleCharacteristicInfo> DeviceSimulator::characteristicsOf(const SimulatedDevice& d,
                                                                      const std::string& service) const {
    std::vector<BleCharacteristicInfo> out;
    // Leaves out characteristics the device is scripted to lack, in either service.
    auto add = [&](const std::string& uuid, std::uint32_t props) {
        if (!d.missingCharacteristics.count(uuid)) out.push_back({service, uuid, props});
    };
    if (service == kAudioService) {
        // A device may give its own order for the voice characteristics. One that its list omits
        // is not offered, and a UUID outside the four known ones is ignored.
        const std::vector<std::string> order =
            d.voiceCharacteristicOrder.empty()
                ? std::vector<std::string>{kAudioChar, kControlChar, kStatusChar, kPermChar}
                : d.voiceCharacteristicOrder;
        for (const std::string& uuid : order) {
            if (uuid == kAudioChar)
                add(uuid, BleProperty::notify);
            else if (uuid == kControlChar)
                add(uuid, d.controlProperties);
            else if (uuid == kStatusChar)
                add(uuid, BleProperty::write);
            else if (uuid == kPermChar)
                add(uuid, BleProperty::read | BleProperty::write);
        }
    } else if (service == kOtaService && d.hasOtaService) {
        add(std::string(MoorPanelBLE::otaControlCharUUID), BleProperty::write | BleProperty::notify);
        add(std::string(MoorPanelBLE::otaDataCharUUID),
            BleProperty::write | BleProperty::writeWithoutResponse);
        add(std::string(MoorPanelBLE::otaStatusCharUUID), BleProperty::notify | BleProperty::read);
    }
    return out;
}

void DeviceSimulator::discoverServices(const std::string& id, const std::vector<std::string>& serviceUuids) {
    // Without a link the call has no effect and no event follows; the other GATT requests below do
    // the same, except write, which records the attempt.
    if (!isConnected(id)) return;
    Faults& f = faults_[id];
    if (!f.serviceErrors.empty()) {
        const std::string error = f.serviceErrors.front();
        // Each request uses up one injected error, oldest first; with two queued, the third
        // request succeeds.
        f.serviceErrors.pop_front();
        post([this, id, error] {
            if (events_.servicesDiscovered) events_.servicesDiscovered(id, {}, error);
        });
        return;
    }
    // The lookup relies on a connected link having a device: completeConnect checks for it, and
    // removeAdvertiser erases the link together with the device.
    const SimulatedDevice& d = devices_.at(id);
    std::vector<std::string> services{kAudioService};
    if (d.hasOtaService) services.push_back(kOtaService);
    // An empty filter means all services; otherwise the answer is the overlap, which may be empty
    // and is still reported without an error.
    if (!serviceUuids.empty())
        std::erase_if(services, [&](const std::string& s) { return !contains(serviceUuids, s); });
    post([this, id, services] {
        if (events_.servicesDiscovered) events_.servicesDiscovered(id, services, "");
    });
}

void DeviceSimulator::discoverCharacteristics(const std::string& id, const std::string& serviceUuid,
                                              const std::vector<std::string>& characteristicUuids) {
    if (!isConnected(id)) return;
    Faults& f = faults_[id];
    if (!f.characteristicErrors.empty()) {
        const std::string error = f.characteristicErrors.front();
        f.characteristicErrors.pop_front();
        post([this, id, serviceUuid, error] {
            if (events_.characteristicsDiscovered)
                events_.characteristicsDiscovered(id, serviceUuid, {}, error);
        });
        return;
    }
    auto chars = characteristicsOf(devices_.at(id), serviceUuid);
    if (!characteristicUuids.empty())
        std::erase_if(chars,
                      [&](const BleCharacteristicInfo& c) { return !contains(characteristicUuids, c.uuid); });
    post([this, id, serviceUuid, chars] {
        if (events_.characteristicsDiscovered) events_.characteristicsDiscovered(id, serviceUuid, chars, "");
    });
}

void DeviceSimulator::setNotify(const std::string& id, const std::string& characteristicUuid, bool enabled) {
    if (!isConnected(id)) return;
    // The subscription takes effect at once, before its confirmation is delivered, so a
    // notification sent straight after this call is already accepted.
    if (enabled)
        links_[id].notifying.insert(characteristicUuid);
    else
        links_[id].notifying.erase(characteristicUuid);
    post([this, id, characteristicUuid, enabled] {
        if (events_.notifyStateChanged) events_.notifyStateChanged(id, characteristicUuid, enabled, "");
    });
}

void DeviceSimulator::read(const std::string& id, const std::string& characteristicUuid) {
    if (!isConnected(id)) return;
    const SimulatedDevice& d = devices_.at(id);
    const auto& values = d.readValues;
    const auto it = values.find(characteristicUuid);
    // A scripted value wins, even over the built-in answer of the firmware-update status
    // characteristic. A characteristic with neither reads as empty bytes without an error. The
    // value is fixed now, not when the event is delivered.
    BleBytes value = it == values.end() ? BleBytes{} : it->second;
    if (it == values.end() && d.hasOtaService && characteristicUuid == MoorPanelBLE::otaStatusCharUUID)
        value = otaInfoValue(d);
    post([this, id, characteristicUuid, value] {
        if (events_.valueUpdated) events_.valueUpdated(id, characteristicUuid, value, "");
    });
}

void DeviceSimulator::write(const std::string& id, const std::string& characteristicUuid,
                            const BleBytes& value, BleWriteType type) {
    WriteRecord rec{id, characteristicUuid, value, type, {}};
    if (!isConnected(id)) {
        rec.error = "not connected";
        writes_.push_back(std::move(rec));
        return;
    }
    const bool otaControl = characteristicUuid == MoorPanelBLE::otaControlCharUUID;
    const bool otaData = characteristicUuid == MoorPanelBLE::otaDataCharUUID;
    if (type == BleWriteType::withResponse) {
        auto& errors = faults_[id].writeErrors[characteristicUuid];
        // An injected error comes before the length check and is used up by one write. The length
        // limit is inclusive, so a value of exactly maxWriteLength bytes passes.
        if (!errors.empty()) {
            rec.error = errors.front();
            errors.pop_front();
        } else if (value.size() > devices_.at(id).maxWriteLength) {
            rec.error = "The value's length is invalid.";
        }
        bool complete = true;
        // Withholds the completion event alone: the write is still recorded without an error and
        // the device still answers it. A write that fails does not use up one of these losses.
        if (otaControl && rec.error.empty() && devices_.at(id).ota.loseControlCompletions > 0) {
            --devices_.at(id).ota.loseControlCompletions;
            complete = false;
        }
        if (complete)
            post([this, id, characteristicUuid, error = rec.error] {
                if (events_.writeCompleted) events_.writeCompleted(id, characteristicUuid, error);
            });
    } else {
        OtaRuntime& rt = otaRuntime_[id];
        // One credit is held until the queued callback returns it and reports readiness, which
        // stands for the radio having taken the packet.
        ++rt.creditInUse;
        post([this, id] {
            OtaRuntime& r = otaRuntime_[id];
            if (r.creditInUse > 0) --r.creditInUse;
            if (isConnected(id) && events_.readyToSendWithoutResponse) events_.readyToSendWithoutResponse(id);
        });
    }
    // Read before the record is moved away on the next line. The completion is already queued at
    // this point, so the listener sees it ahead of the device's queued answer.
    const bool ok = rec.error.empty();
    writes_.push_back(std::move(rec));
    if (ok && characteristicUuid == kControlChar) answerControlWrite(id, value);
    if (ok && otaControl && devices_.at(id).hasOtaService) answerOtaControlWrite(id, value);
    if (otaData && devices_.at(id).hasOtaService) answerOtaData(id, value);
}

// Answers two requests: a handshake such as [0x20, 5] gets [0x20, protocol version], whatever its
// second byte, and 0x3A gets a five-byte 0x3B frame with the current settings. Other frames get no
// reply. The replies go through notify, so a central that has not subscribed to the control
// characteristic receives nothing.
void DeviceSimulator::answerControlWrite(const std::string& id, const BleBytes& value) {
    const SimulatedDevice& d = devices_.at(id);
    if (value.empty()) return;
    if (value[0] == 0x20 && value.size() >= 2 && d.answersHandshake)
        notify(id, kControlChar, {0x20, d.protocolVersion}, false);
    else if (value[0] == 0x3A)
        notify(id, kControlChar,
               {0x3B, d.buzzerVolumePercent, d.ledBrightnessPercent, d.hardwareRevision, d.capabilities},
               false);
}

std::size_t DeviceSimulator::maximumWriteLength(const std::string& id, BleWriteType type) const {
    const auto it = devices_.find(id);
    // An unknown id gives 0; a known device gives its limit even while it is not connected.
    if (it == devices_.end()) return 0;
    return type == BleWriteType::withResponse ? it->second.maxWriteLength
                                              : it->second.maxWriteLengthWithoutResponse;
}

bool DeviceSimulator::canSendWriteWithoutResponse(const std::string& id) const {
    if (!isConnected(id)) return false;
    const int credit = devices_.at(id).ota.writeWithoutResponseCredit;
    const auto rt = otaRuntime_.find(id);
    // A credit of zero or less means no limit. With a credit of 2, two writes raise creditInUse to
    // 2 and this turns false until a queued callback has run. It only advises, as write() does not
    // check it.
    return credit <= 0 || rt == otaRuntime_.end() || rt->second.creditInUse < credit;
}

// --- the world ---

SimulatedDevice& DeviceSimulator::addAdvertiser(SimulatedDevice device) {
    const std::string id = device.id;
    // Adding an id again replaces the device but keeps its place in the order and its link.
    if (!devices_.count(id)) order_.push_back(id);
    devices_[id] = std::move(device);
    if (!reportedThisScan_.count(id)) report(devices_.at(id));
    return devices_.at(id);
}

SimulatedDevice* DeviceSimulator::device(const std::string& id) {
    const auto it = devices_.find(id);
    return it == devices_.end() ? nullptr : &it->second;
}

void DeviceSimulator::removeAdvertiser(const std::string& id) {
    // Done while the link entry still exists, so that a connected central hears of the disconnect.
    // A merely pending request vanishes without an event. Injected faults stay and apply again if
    // the same id is added later.
    dropLink(id);
    devices_.erase(id);
    std::erase(order_, id);
    links_.erase(id);
}

void DeviceSimulator::setPower(BlePowerState state) {
    power_ = state;
    if (state != BlePowerState::poweredOn) {
        // Links disappear without disconnect events, so the listener has to conclude this from the
        // power event. Switching the power on again brings back neither the links nor the scan.
        links_.clear();
        scanning_ = false;
    }
    post([this, state] {
        if (events_.powerStateChanged) events_.powerStateChanged(state);
    });
}

void DeviceSimulator::setInRange(const std::string& id, bool inRange) {
    SimulatedDevice* d = device(id);
    if (!d) return;
    d->inRange = inRange;
    Link& l = links_[id];
    if (!inRange) {
        if (l.connected) dropLink(id);
        return;
    }
    // Going out of range left a pending request in place; coming back into range completes it
    // without another connect call.
    if (l.pending) completeConnect(id);
    if (!reportedThisScan_.count(id)) report(*d);
}

void DeviceSimulator::rename(const std::string& id, const std::string& name) {
    SimulatedDevice* d = device(id);
    if (!d) return;
    d->name = name;
    d->advertisedName = name;
    post([this, id, name] {
        if (events_.nameUpdated) events_.nameUpdated(id, name);
    });
    // Announced again even if this scan already reported the device, so a scanning listener sees
    // the new advertisement as well as the name event.
    report(*d);
}

void DeviceSimulator::dropLink(const std::string& id, const std::string& error) {
    const auto it = links_.find(id);
    // A second drop finds no connection and posts nothing, so one lost link gives one event.
    if (it == links_.end() || !it->second.connected) return;
    // The subscriptions go with the link, so the central must subscribe again after reconnecting.
    it->second = Link{};
    post([this, id, error] {
        if (events_.disconnected) events_.disconnected(id, error);
    });
}

// --- faults ---

void DeviceSimulator::injectWriteError(const std::string& id, const std::string& characteristicUuid,
                                       int count, const std::string& error) {
    // Adds to errors already queued for this characteristic; a count of zero or less adds none.
    // They are used up by writes with response alone.
    for (int i = 0; i < count; ++i)
        faults_[id].writeErrors[characteristicUuid].push_back(error);
}

void DeviceSimulator::injectServiceDiscoveryError(const std::string& id, int count,
                                                  const std::string& error) {
    for (int i = 0; i < count; ++i)
        faults_[id].serviceErrors.push_back(error);
}

void DeviceSimulator::injectCharacteristicDiscoveryError(const std::string& id, int count,
                                                         const std::string& error) {
    for (int i = 0; i < count; ++i)
        faults_[id].characteristicErrors.push_back(error);
}

void DeviceSimulator::failNextConnect(const std::string& id, const std::string& error) {
    // Holds a single error, so a second call before the next connect replaces the first.
    faults_[id].connectError = error;
}

void DeviceSimulator::setConnectHangs(const std::string& id, bool hangs) {
    faults_[id].connectHangs = hangs;
    // Ending the hang finishes a request that is still waiting, without a new connect call.
    if (!hangs && links_[id].pending) completeConnect(id);
}

// --- the user at the device ---

void DeviceSimulator::notify(const std::string& id, std::string_view characteristicUuid, BleBytes value,
                             bool now) {
    // Link and subscription are checked when the device sends, not at delivery. A notification
    // already queued is therefore still delivered, ahead of the disconnect that follows it.
    const auto it = links_.find(id);
    if (it == links_.end() || !it->second.connected) return;
    const std::string uuid(characteristicUuid);
    if (!it->second.notifying.count(uuid)) return;  // a device only notifies subscribers
    auto fn = [this, id, uuid, value = std::move(value)] {
        if (events_.valueUpdated) events_.valueUpdated(id, uuid, value, "");
    };
    // The timed streams deliver at once, so the listener sees each packet at its clock time and
    // not at the next turn of the event loop.
    if (now)
        emitNow(std::move(fn));
    else
        post(std::move(fn));
}

void DeviceSimulator::sendControl(const std::string& id, const BleBytes& frame) {
    notify(id, kControlChar, frame, false);
}

void DeviceSimulator::sendAudioNotification(const std::string& id, const BleBytes& packet) {
    notify(id, kAudioChar, packet, false);
}

void DeviceSimulator::pressButton(const std::string& id, std::uint8_t control, std::uint8_t gesture,
                                  std::int8_t delta, std::uint8_t contextId) {
    // The context id goes first in the frame although it is the last parameter. The signed step
    // travels as its two's-complement byte, so -1 is sent as 0xFF.
    sendControl(id, {0x3C, contextId, control, gesture, static_cast<std::uint8_t>(delta)});
}

std::uint8_t DeviceSimulator::audioLayoutOf(const SimulatedDevice& d) const {
    // Zero means no separate audio version is set, and the device's own protocol version applies.
    return d.audioProtocolVersion ? d.audioProtocolVersion : d.protocolVersion;
}

Millis DeviceSimulator::streamPcm(const std::string& id, std::span<const std::int16_t> pcm,
                                  AudioStreamScript script) {
    // A new encoder for each utterance, so nothing carries over from the one before.
    ADPCMEncoder encoder;
    return streamAdpcm(id, encoder.encode(pcm), std::move(script));
}

Millis DeviceSimulator::streamAdpcm(const std::string& id, std::span<const std::uint8_t> adpcm,
                                    AudioStreamScript script) {
    const SimulatedDevice* d = device(id);
    if (!d) return Millis{0};
    // A version set in the script wins, which lets a test send a packet layout other than the
    // device's own.
    if (!script.protocolVersion) script.protocolVersion = audioLayoutOf(*d);
    Millis last{0};
    std::weak_ptr<bool> alive = alive_;
    for (TimedNotification& n : packetizeAudio(adpcm, script)) {
        last = std::max(last, n.at);
        // Every notification gets its own timer, counted from now, and none is sent inside this
        // call. The caller has to let the clock run for the returned time to see the whole stream.
        // Link and subscription are checked as each timer fires, so packets due after a disconnect
        // are lost.
        timers_.push_back(clock_.singleShot(n.at, [this, alive, id, n = std::move(n)]() mutable {
            if (alive.expired()) return;
            switch (n.channel) {
                case TimedNotification::Channel::audio:
                    notify(id, kAudioChar, std::move(n.bytes), true);
                    break;
                case TimedNotification::Channel::control:
                    notify(id, kControlChar, std::move(n.bytes), true);
                    break;
                case TimedNotification::Channel::linkDrop:
                    // The first flush delivers what was sent before the drop; the second delivers
                    // the disconnect at this same clock time instead of leaving it queued.
                    flush();
                    dropLink(id);
                    flush();
                    break;
            }
        }));
    }
    return last;
}

std::optional<Millis> DeviceSimulator::streamWav(const std::string& id, std::span<const std::uint8_t> wav,
                                                 AudioStreamScript script) {
    const auto pcm = readPcmWav(wav);
    // Nothing is resampled or mixed down: a file at another rate or with two channels gives no
    // value and starts no timers. A valid file for an unknown device gives zero instead.
    if (!pcm || pcm->sampleRate != kDeviceSampleRate || pcm->channels != 1) return std::nullopt;
    return streamPcm(id, pcm->samples, std::move(script));
}

// --- observation ---

int DeviceSimulator::writeCount(const std::string& id, const std::string& characteristicUuid) const {
    // Counts attempts, including writes refused for want of a link or failed by an injected error.
    return static_cast<int>(std::count_if(writes_.begin(), writes_.end(), [&](const WriteRecord& w) {
        return w.id == id && w.characteristicUuid == characteristicUuid;
    }));
}

std::vector<BleBytes> DeviceSimulator::writtenFrames(const std::string& id,
                                                     const std::string& characteristicUuid) const {
    std::vector<BleBytes> out;
    for (const WriteRecord& w : writes_)
        if (w.id == id && w.characteristicUuid == characteristicUuid) out.push_back(w.value);
    return out;
}

bool DeviceSimulator::isConnected(const std::string& id) const {
    // Looked up with find, so asking about an unknown id does not create a link entry.
    const auto it = links_.find(id);
    return it != links_.end() && it->second.connected;
}

bool DeviceSimulator::hasPendingConnect(const std::string& id) const {
    const auto it = links_.find(id);
    return it != links_.end() && it->second.pending;
}

bool DeviceSimulator::notifying(const std::string& id, const std::string& characteristicUuid) const {
    const auto it = links_.find(id);
    return it != links_.end() && it->second.notifying.count(characteristicUuid) > 0;
}

}  // namespace kh
