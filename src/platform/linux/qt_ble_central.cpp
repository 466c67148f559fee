// Bluetooth LE central over Qt Bluetooth (BlueZ).
//
// - Identifiers: BlueZ names peripherals by address; the port's identifier is a name-based UUID
//   (version 5) of the address, upper-case. The identifier-to-address map of every peripheral that
//   advertised a wanted service is kept in "ble-peripherals.json" in the state folder, so the
//   remembered device is found again after a restart.
// - Scanning: one continuous low-energy discovery; each peripheral advertising a wanted service is
//   reported once per scan, and again when its name changes (also as a rename).
// - Connecting never times out here: a connect to a peripheral that is out of range keeps a
//   filtered background scan running and connects when the peripheral is seen (the link applies
//   its own time-outs and cancels).
// - Qt serialises GATT requests; with-response writes are kept in a FIFO so each completion or
//   error maps to its write in order.
// - Without an adapter (no BlueZ, no controller) the power state is "unsupported", nothing is
//   scanned, and a connect fails at once. Its reason tells a computer without any controller
//   from one whose BlueZ service is not running.

#include "base/app_paths.h"
#include "base/atomic_file.h"
#include "base/owned_file.h"
#include "platform/ble_central.h"
#include "platform/linux/bluetooth_presence.h"

#include <QBluetoothAddress>
#include <QBluetoothDeviceDiscoveryAgent>
#include <QBluetoothDeviceInfo>
#include <QBluetoothLocalDevice>
#include <QBluetoothUuid>
#include <QLowEnergyController>
#include <QLowEnergyService>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <deque>
#include <map>
#include <set>

namespace kh {
namespace {

// Drives Qt's Bluetooth LE classes as a central and turns their signals into the callbacks in
// events_. Two maps share one key, the identifier made from the address: map_ holds what is
// remembered about peripherals and is saved to disk, peers_ holds the state of each connection.
// Sightings enter through seen(), which updates map_, starts waiting connections and reports scan
// results. connect() needs an entry in map_; after it come service discovery, then characteristic
// discovery, and only then can read, write and notify find their target. Answers already at hand
// are posted through later(), so they arrive after the call has returned.
constexpr std::size_t kMaxWriteWithResponse = 512;  // long writes: the attribute's limit

// UUIDs are compared as plain strings throughout, so both sides must have this form: 128 bits,
// upper-case, no braces. The short UUID 0x180D, for example, becomes
// "0000180D-0000-1000-8000-00805F9B34FB".
std::string uuidText(const QBluetoothUuid& u) {
    return u.toString(QUuid::WithoutBraces).toUpper().toStdString();
}

// The same address gives the same identifier in every run. Changing the namespace or the text form
// of the address would make loadMap() drop every saved entry, because it recomputes the identifier
// and compares.
std::string idForAddress(const QBluetoothAddress& address) {
    static const QUuid ns("{5B2A7E0C-9D3F-4C61-8A57-0E4C2B9D6F13}");
    return QUuid::createUuidV5(ns, address.toString()).toString(QUuid::WithoutBraces).toUpper().toStdString();
}

class QtBleCentral final : public BleCentral {
public:
    QtBleCentral() {
        mapFile_ = AppPaths::stateDir() / "ble-peripherals.json";
        loadMap();
        adapterPresent_ = !QBluetoothLocalDevice::allDevices().isEmpty();
        if (adapterPresent_) {
            local_ = new QBluetoothLocalDevice(&context_);
            adapterPresent_ = local_->isValid();
            QObject::connect(local_, &QBluetoothLocalDevice::hostModeStateChanged, &context_,
                             [this](QBluetoothLocalDevice::HostMode) { reportPower(); });
        }
        // Tested again rather than in an else branch, because isValid() above may have cleared the
        // flag although an adapter was listed.
        if (!adapterPresent_)
            unsupportedReason_ = ble_presence::unsupportedReason(ble_presence::kernelControllers(),
                                                                 ble_presence::bluezRunning());
        if (adapterPresent_) {
            agent_ = new QBluetoothDeviceDiscoveryAgent(&context_);
            agent_->setLowEnergyDiscoveryTimeout(0);  // until stopped
            QObject::connect(agent_, &QBluetoothDeviceDiscoveryAgent::deviceDiscovered, &context_,
                             [this](const QBluetoothDeviceInfo& info) { seen(info); });
            QObject::connect(
                agent_, &QBluetoothDeviceDiscoveryAgent::deviceUpdated, &context_,
                [this](const QBluetoothDeviceInfo& info, QBluetoothDeviceInfo::Fields) { seen(info); });
            // After an error isScanning() is false and seen() reports no more discoveries until
            // the next scan().
            QObject::connect(agent_, &QBluetoothDeviceDiscoveryAgent::errorOccurred, &context_,
                             [this](QBluetoothDeviceDiscoveryAgent::Error) { scanning_ = false; });
        }
    }

    // The context's children (controllers, services, the agent) go with it, after their
    // connections to it are cut.
    ~QtBleCentral() override { events_ = {}; }

    // The current power state is posted once, so a new listener learns it without waiting for a
    // change.
    void setEvents(BleCentralEvents events) override {
        events_ = std::move(events);
        later([this] { reportPower(); });
    }

    BleUnsupportedReason unsupportedReason() const override { return unsupportedReason_; }

    BlePowerState powerState() const override {
        // Both tests matter: local_ can be set while adapterPresent_ is false, when the listed
        // adapter turned out not to be valid.
        if (!adapterPresent_ || !local_) return BlePowerState::unsupported;
        return local_->hostMode() == QBluetoothLocalDevice::HostPoweredOff ? BlePowerState::poweredOff
                                                                           : BlePowerState::poweredOn;
    }

    // Does nothing unless the adapter is powered on. Each call forgets what was reported, so
    // peripherals seen in an earlier scan are reported again.
    void scan(const std::vector<std::string>& serviceUuids) override {
        if (powerState() != BlePowerState::poweredOn) return;
        // Compared with uuidText() output in seen(), so the strings must be upper-case and without
        // braces. An empty list matches every peripheral.
        wanted_ = serviceUuids;
        reported_.clear();
        scanning_ = true;
        startAgent();
    }

    void stopScan() override {
        scanning_ = false;
        // The agent is shared with connects that wait for their peripheral to appear; stopping it
        // while one waits would leave that connect without a sighting.
        if (agent_ && waitingForSighting().empty()) agent_->stop();
    }

    bool isScanning() const override { return scanning_; }

    std::vector<BlePeripheralInfo> connectedPeripherals(
        const std::vector<std::string>& serviceUuids) override {
        std::vector<BlePeripheralInfo> out;
        if (powerState() != BlePowerState::poweredOn) return out;
        // These are the adapter's links, whether or not they were made through peers_, so an entry
        // here may still need a connect().
        for (const QBluetoothAddress& address : local_->connectedDevices()) {
            const std::string id = idForAddress(address);
            const auto it = map_.find(id);
            // Only peripherals known to carry one of the services (they were seen advertising it).
            if (it == map_.end()) continue;
            // An empty request matches every remembered peripheral; otherwise one common service
            // is enough.
            bool match = serviceUuids.empty();
            for (const auto& s : serviceUuids)
                match = match || it->second.services.count(s);
            if (match) out.push_back({id, it->second.name, 0, {}});
        }
        return out;
    }

    // Keeps the order of the given identifiers and skips those not in map_. The signal strength is
    // 0 because no advertisement is at hand.
    std::vector<BlePeripheralInfo> knownPeripherals(const std::vector<std::string>& ids) override {
        std::vector<BlePeripheralInfo> out;
        if (powerState() != BlePowerState::poweredOn) return out;
        for (const auto& id : ids) {
            const auto it = map_.find(id);
            if (it != map_.end()) out.push_back({id, it->second.name, 0, {}});
        }
        return out;
    }

    // The identifier is a hash, so the address can only come from map_; a peripheral that was
    // never remembered cannot be connected. Returning means only that the attempt has begun: the
    // outcome comes through the connected or failedToConnect event.
    void connect(const std::string& id) override {
        const auto known = map_.find(id);
        if (!adapterPresent_ || known == map_.end()) {
            const std::string error = adapterPresent_ ? "Unknown peripheral." : "Bluetooth is not available";
            if (!adapterPresent_) {
                // No adapter at all: the one failure reported at once.
                if (events_.failedToConnect) events_.failedToConnect(id, error);
                return;
            }
            later([this, id, error] {
                if (events_.failedToConnect) events_.failedToConnect(id, error);
            });
            return;
        }
        Peer& peer = peers_[id];
        // Must be set before the controller starts, since the connected handler drops a link that
        // is not wanted.
        peer.wanted = true;
        peer.address = known->second.address;
        startController(id);
    }

    void cancelConnection(const std::string& id) override {
        const auto it = peers_.find(id);
        if (it == peers_.end()) return;
        Peer& peer = it->second;
        // Both flags are copied before anything changes: wanted is cleared just below, and the
        // disconnected handler clears connected when the link ends.
        const bool wasConnected = peer.connected;
        const bool wasWanted = peer.wanted;
        // Cleared before disconnecting, so the disconnected handler reports an empty error text
        // instead of a time-out.
        peer.wanted = false;
        peer.awaitingSighting = false;
        if (peer.controller) peer.controller->disconnectFromDevice();
        // A connect still under way has no link, and the disconnected handler reports only links
        // that were up, so the event is posted here. Example: a peer awaiting a sighting has
        // wanted true and connected false, and gets one disconnected event with an empty text.
        if (!wasConnected && wasWanted)
            later([this, id] {
                if (events_.disconnected) events_.disconnected(id, "");
            });
        // If no scan is on and this was the last waiting peer, the background discovery has no
        // more use.
        if (!scanning_ && agent_ && waitingForSighting().empty()) agent_->stop();
    }

    void discoverServices(const std::string& id, const std::vector<std::string>& serviceUuids) override {
        Peer* peer = connectedPeer(id);
        if (!peer) return;
        // Only filters the report: the controller is asked for all services, so a later call with
        // another list can be answered without asking the peripheral again.
        peer->requestedServices = serviceUuids;
        if (peer->servicesKnown)
            later([this, id] { reportServices(id); });
        else
            peer->controller->discoverServices();
    }

    void discoverCharacteristics(const std::string& id, const std::string& serviceUuid,
                                 const std::vector<std::string>& characteristicUuids) override {
        Peer* peer = connectedPeer(id);
        if (!peer) return;
        QLowEnergyService* service = serviceObject(id, *peer, serviceUuid);
        if (!service) {
            later([this, id, serviceUuid] {
                if (events_.characteristicsDiscovered)
                    events_.characteristicsDiscovered(id, serviceUuid, {}, "Unknown service.");
            });
            return;
        }
        // Stored before discovery starts, because reportCharacteristics() reads it when the
        // details arrive. A second request for the same service replaces the list.
        peer->requestedChars[serviceUuid] = characteristicUuids;
        // Known details are answered from the service object and an untouched service starts its
        // discovery. While a discovery is running nothing is started: its end reports through the
        // stateChanged handler with the newest list.
        if (service->state() == QLowEnergyService::RemoteServiceDiscovered)
            later([this, id, serviceUuid] { reportCharacteristics(id, serviceUuid); });
        else if (service->state() == QLowEnergyService::RemoteService)
            service->discoverDetails();
    }

    // Works only after discoverCharacteristics() for the service, since find() searches the
    // service objects made there. It asks for notifications, not indications, and the result comes
    // back through descriptorWritten as notifyStateChanged.
    void setNotify(const std::string& id, const std::string& characteristicUuid, bool enabled) override {
        Peer* peer = connectedPeer(id);
        if (!peer) return;
        auto [service, ch] = find(*peer, characteristicUuid);
        if (!service) return;
        const auto cccd = ch.descriptor(QBluetoothUuid::DescriptorType::ClientCharacteristicConfiguration);
        if (!cccd.isValid()) return;
        service->writeDescriptor(cccd, enabled ? QLowEnergyCharacteristic::CCCDEnableNotification
                                               : QLowEnergyCharacteristic::CCCDDisable);
    }

    // The result arrives through value() as a valueUpdated event, the same event a notification
    // gives.
    void read(const std::string& id, const std::string& characteristicUuid) override {
        Peer* peer = connectedPeer(id);
        if (!peer) return;
        auto [service, ch] = find(*peer, characteristicUuid);
        if (service) service->readCharacteristic(ch);
    }

    void write(const std::string& id, const std::string& characteristicUuid, const BleBytes& value,
               BleWriteType type) override {
        Peer* peer = connectedPeer(id);
        if (!peer) return;
        auto [service, ch] = find(*peer, characteristicUuid);
        if (!service) return;
        const QByteArray bytes(reinterpret_cast<const char*>(value.data()),
                               static_cast<qsizetype>(value.size()));
        if (type == BleWriteType::withResponse) {
            // Queued before the write is issued, so a completion or error signalled during the
            // call already finds its entry.
            peer->writes.push_back(characteristicUuid);
            service->writeCharacteristic(ch, bytes, QLowEnergyService::WriteWithResponse);
        } else {
            service->writeCharacteristic(ch, bytes, QLowEnergyService::WriteWithoutResponse);
            // No completion follows a write without response, so readiness for the next one is
            // posted right after each write.
            later([this, id] {
                if (events_.readyToSendWithoutResponse) events_.readyToSendWithoutResponse(id);
            });
        }
    }

    std::size_t maximumWriteLength(const std::string& id, BleWriteType type) const override {
        const auto it = peers_.find(id);
        if (it == peers_.end() || !it->second.connected) return 0;
        if (type == BleWriteType::withResponse) return kMaxWriteWithResponse;
        const int mtu = it->second.controller ? it->second.controller->mtu() : 23;
        // An ATT write carries 3 bytes of header, and 23 is the smallest MTU of an LE link. An MTU
        // of 247 gives 244 bytes; a missing controller or a value below 23, such as a negative
        // "unknown", gives 20.
        return static_cast<std::size_t>(std::max(mtu, 23) - 3);
    }

    bool canSendWriteWithoutResponse(const std::string& id) const override {
        const auto it = peers_.find(id);
        return it != peers_.end() && it->second.connected;
    }

private:
    // What is saved for a peripheral. The service set only grows, as one advertisement need not
    // carry every service.
    struct Known {
        QBluetoothAddress address;
        std::string name;
        std::set<std::string> services;
    };
    // Entries are not erased after a disconnect: the controller is used again for the next
    // connect, and its handlers look the peer up by identifier.
    struct Peer {
        QBluetoothAddress address;
        // Owned by context_; it outlives single connections and is not touched by resetPeer().
        QLowEnergyController* controller = nullptr;
        // True from connect() until cancelConnection() or a failure that waiting cannot cure. It
        // stays true when a link drops by itself, which is how the disconnected handler tells a
        // loss from a cancel.
        bool wanted = false;
        bool connected = false;
        // The last attempt failed and the next sighting in seen() is to start another.
        bool awaitingSighting = false;
        bool servicesKnown = false;
        std::vector<std::string> requestedServices;
        std::map<std::string, std::vector<std::string>> requestedChars;
        // Service objects of the current connection, keyed by service UUID; resetPeer() deletes
        // them when it ends.
        std::map<std::string, QLowEnergyService*> services;
        std::deque<std::string> writes;  // characteristic of each with-response write in flight
    };

    // Runs fn on a later event-loop turn. With context_ as receiver the call is dropped if this
    // object is destroyed first, so fn may capture this; peer state can change meanwhile, so fn
    // takes the identifier, not a Peer pointer.
    void later(std::function<void()> fn) { QTimer::singleShot(0, &context_, std::move(fn)); }

    void reportPower() {
        if (events_.powerStateChanged) events_.powerStateChanged(powerState());
    }

    // Reached from scan() and from failed connects, so the agent may already be running for the
    // other purpose.
    void startAgent() {
        if (agent_ && !agent_->isActive()) agent_->start(QBluetoothDeviceDiscoveryAgent::LowEnergyMethod);
    }

    std::vector<std::string> waitingForSighting() const {
        std::vector<std::string> out;
        for (const auto& [id, p] : peers_)
            if (p.awaitingSighting) out.push_back(id);
        return out;
    }

    // Handles new and updated devices alike, whether a scan or a waiting connect started the
    // agent. The steps run in order: remember, connect a waiting peer, report a rename, report the
    // discovery.
    void seen(const QBluetoothDeviceInfo& info) {
        const std::string id = idForAddress(info.address());
        std::vector<std::string> services;
        for (const auto& u : info.serviceUuids())
            services.push_back(uuidText(u));
        const std::string name = info.name().toStdString();
        bool wantedService = wanted_.empty();
        for (const auto& s : wanted_)
            wantedService = wantedService || std::find(services.begin(), services.end(), s) != services.end();
        auto known = map_.find(id);
        // Must be worked out before rememberPeripheral() overwrites the stored name. An empty name
        // is no rename, but the first name for an entry stored without one is.
        const bool renamed = known != map_.end() && !name.empty() && known->second.name != name;
        // Known peripherals are updated even when this advertisement lacks the wanted service;
        // others are stored only if they match.
        if (wantedService || known != map_.end()) rememberPeripheral(id, info.address(), name, services);

        // A peripheral the link waits for has come into range.
        auto peer = peers_.find(id);
        if (peer != peers_.end() && peer->second.awaitingSighting && peer->second.wanted) {
            // Cleared first, so further sightings do not start the controller again; a new failure
            // sets it once more.
            peer->second.awaitingSighting = false;
            startController(id);
        }
        if (renamed && events_.nameUpdated) events_.nameUpdated(id, name);
        // Placed after the steps above, so a background discovery for a waiting peer can connect
        // it and update its name without reporting a discovery.
        if (!scanning_ || !wantedService) return;
        // Example: a peripheral named "A" is reported at its first sighting, stays silent while
        // the name is "A", and is reported again when it becomes "B".
        if (reported_.count(id) && !renamed) return;
        reported_.insert(id);
        BlePeripheralInfo p{id, name, info.rssi(), {}};
        if (!name.empty()) p.advertisement.localName = name;
        p.advertisement.serviceUuids = services;
        const auto manufacturer = info.manufacturerData();
        if (!manufacturer.isEmpty()) {
            const auto first = manufacturer.constBegin();
            const quint16 company = first.key();
            // Rebuilds the advertised layout, with the company identifier first and its low byte
            // leading: 0x1234 becomes 34 12, followed by the payload. Only the first manufacturer
            // entry is passed on.
            BleBytes bytes{static_cast<std::uint8_t>(company & 0xFF),
                           static_cast<std::uint8_t>(company >> 8)};
            const QByteArray payload = first.value();
            bytes.insert(bytes.end(), payload.begin(), payload.end());
            p.advertisement.manufacturerData = bytes;
        }
        if (events_.discovered) events_.discovered(p);
    }

    void rememberPeripheral(const std::string& id, const QBluetoothAddress& address, const std::string& name,
                            const std::vector<std::string>& services) {
        Known& k = map_[id];
        // The copy lets the last line write the file only when something changed; sightings repeat
        // often during a scan, and most of the work would be rewriting equal data.
        const Known before = k;
        k.address = address;
        if (!name.empty()) k.name = name;
        k.services.insert(services.begin(), services.end());
        if (before.address != k.address || before.name != k.name || before.services != k.services) saveMap();
    }

    // Begins or repeats an attempt for a peer whose address is set. The state test leaves a
    // controller that is already connecting or connected alone, so repeated calls are harmless.
    void startController(const std::string& id) {
        Peer& peer = peers_[id];
        if (!peer.controller) {
            QBluetoothDeviceInfo info(peer.address, QString::fromStdString(map_[id].name), 0);
            info.setCoreConfigurations(QBluetoothDeviceInfo::LowEnergyCoreConfiguration);
            peer.controller = QLowEnergyController::createCentral(info, &context_);
            wireController(id, peer.controller);
        }
        if (peer.controller->state() == QLowEnergyController::UnconnectedState)
            peer.controller->connectToDevice();
    }

    // Called once for each controller, right after its creation; a second call would double every
    // event.
    void wireController(const std::string& id, QLowEnergyController* c) {
        QObject::connect(c, &QLowEnergyController::connected, &context_, [this, id] {
            Peer& p = peers_[id];
            // The cancel came while the link was being made: drop it without reporting it as
            // connected.
            if (!p.wanted) {
                p.controller->disconnectFromDevice();
                return;
            }
            p.connected = true;
            if (events_.connected) events_.connected(id);
        });
        QObject::connect(c, &QLowEnergyController::disconnected, &context_, [this, id] {
            Peer& p = peers_[id];
            // Read before resetPeer() clears it. The reset comes before the event, so a callback
            // that asks about this peer already sees it as disconnected.
            const bool was = p.connected;
            const bool wanted = p.wanted;
            resetPeer(p);
            if (was && events_.disconnected)
                events_.disconnected(id, wanted ? "The connection has timed out unexpectedly." : "");
        });
        QObject::connect(c, &QLowEnergyController::errorOccurred, &context_,
                         [this, id](QLowEnergyController::Error error) {
                             Peer& p = peers_[id];
                             // The end of a live link is reported by the disconnected handler, and
                             // a cancelled attempt has had its event from cancelConnection().
                             if (p.connected || !p.wanted) return;
                             // Waiting for a sighting cannot cure an adapter or permission error,
                             // so these end the attempt. Any other error counts as out of range.
                             if (error == QLowEnergyController::InvalidBluetoothAdapterError ||
                                 error == QLowEnergyController::AuthorizationError) {
                                 p.wanted = false;
                                 if (events_.failedToConnect)
                                     events_.failedToConnect(id, p.controller->errorString().toStdString());
                                 return;
                             }
                             // Not there (yet): wait until a scan sees it.
                             p.awaitingSighting = true;
                             startAgent();
                         });
        QObject::connect(c, &QLowEnergyController::discoveryFinished, &context_, [this, id] {
            // Lets later discoverServices() calls on this connection be answered at once.
            peers_[id].servicesKnown = true;
            reportServices(id);
        });
    }

    // Clears what belongs to one connection and keeps the address, the controller and wanted.
    // Leftover writes must go, or completions on the next link would be matched to them.
    void resetPeer(Peer& p) {
        p.connected = false;
        p.servicesKnown = false;
        p.writes.clear();
        // Deletion is deferred because this runs inside a controller signal, when a service may
        // still be in use.
        for (auto& [uuid, s] : p.services)
            s->deleteLater();
        p.services.clear();
    }

    // The common guard of the GATT calls: null unless the link is up. The pointer stays valid when
    // other peers are added, since map entries do not move.
    Peer* connectedPeer(const std::string& id) {
        const auto it = peers_.find(id);
        return it != peers_.end() && it->second.connected && it->second.controller ? &it->second : nullptr;
    }

    void reportServices(const std::string& id) {
        Peer* peer = connectedPeer(id);
        // Checked again here because a report posted through later() can run after the link has
        // ended.
        if (!peer) return;
        std::vector<std::string> out;
        for (const auto& u : peer->controller->services()) {
            const std::string text = uuidText(u);
            if (peer->requestedServices.empty() ||
                std::find(peer->requestedServices.begin(), peer->requestedServices.end(), text) !=
                    peer->requestedServices.end())
                out.push_back(text);
        }
        if (events_.servicesDiscovered) events_.servicesDiscovered(id, out, "");
    }

    QLowEnergyService* serviceObject(const std::string& id, Peer& peer, const std::string& serviceUuid) {
        // One object for each service and connection; making another would connect the handlers
        // twice.
        if (auto it = peer.services.find(serviceUuid); it != peer.services.end()) return it->second;
        QLowEnergyService* s = peer.controller->createServiceObject(
            QBluetoothUuid(QUuid(QString::fromStdString(serviceUuid))), &context_);
        // Null when the controller does not know the service. Nothing is cached, so a call after
        // service discovery can still succeed.
        if (!s) return nullptr;
        peer.services[serviceUuid] = s;
        QObject::connect(s, &QLowEnergyService::stateChanged, &context_,
                         [this, id, serviceUuid](QLowEnergyService::ServiceState state) {
                             if (state == QLowEnergyService::RemoteServiceDiscovered)
                                 reportCharacteristics(id, serviceUuid);
                         });
        QObject::connect(
            s, &QLowEnergyService::characteristicChanged, &context_,
            [this, id](const QLowEnergyCharacteristic& ch, const QByteArray& v) { value(id, ch, v); });
        QObject::connect(
            s, &QLowEnergyService::characteristicRead, &context_,
            [this, id](const QLowEnergyCharacteristic& ch, const QByteArray& v) { value(id, ch, v); });
        // The characteristic in the signal is ignored: the front of the FIFO says which write this
        // was.
        QObject::connect(
            s, &QLowEnergyService::characteristicWritten, &context_,
            [this, id](const QLowEnergyCharacteristic&, const QByteArray&) { writeDone(id, ""); });
        QObject::connect(s, &QLowEnergyService::descriptorWritten, &context_,
                         [this, id, s](const QLowEnergyDescriptor& d, const QByteArray& v) {
                             if (!events_.notifyStateChanged) return;
                             // A descriptor does not name its characteristic, so the one that
                             // holds it is searched for.
                             for (const auto& ch : s->characteristics()) {
                                 if (!ch.descriptors().contains(d)) continue;
                                 events_.notifyStateChanged(id, uuidText(ch.uuid()),
                                                            v != QLowEnergyCharacteristic::CCCDDisable, "");
                                 break;
                             }
                         });
        QObject::connect(
            s, &QLowEnergyService::errorOccurred, &context_,
            [this, id, serviceUuid](QLowEnergyService::ServiceError e) {
                // A failed write takes its entry off the FIFO just as a completed one does, which
                // keeps the later writes matched. An unknown error is reported as failed discovery
                // of this service.
                if (e == QLowEnergyService::CharacteristicWriteError)
                    writeDone(id, "Writing to the characteristic failed.");
                else if (e == QLowEnergyService::UnknownError && events_.characteristicsDiscovered)
                    events_.characteristicsDiscovered(id, serviceUuid, {}, "Service discovery failed.");
            });
        return s;
    }

    void reportCharacteristics(const std::string& id, const std::string& serviceUuid) {
        Peer* peer = connectedPeer(id);
        // The count test also keeps the lookup by [] below from adding a null service.
        if (!peer || !peer->services.count(serviceUuid)) return;
        const auto& wanted = peer->requestedChars[serviceUuid];
        std::vector<BleCharacteristicInfo> out;
        for (const auto& ch : peer->services[serviceUuid]->characteristics()) {
            const std::string uuid = uuidText(ch.uuid());
            if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), uuid) == wanted.end()) continue;
            // The property bits are passed on unchanged: read (0x02) with notify (0x10) gives
            // 0x12.
            out.push_back({serviceUuid, uuid, static_cast<std::uint32_t>(ch.properties().toInt())});
        }
        if (events_.characteristicsDiscovered) events_.characteristicsDiscovered(id, serviceUuid, out, "");
    }

    // Sees only services opened by discoverCharacteristics() on this connection. If two of them
    // hold the same characteristic UUID, the one whose service UUID sorts first is taken.
    std::pair<QLowEnergyService*, QLowEnergyCharacteristic> find(Peer& peer,
                                                                 const std::string& characteristicUuid) {
        const QBluetoothUuid want(QUuid(QString::fromStdString(characteristicUuid)));
        for (auto& [uuid, s] : peer.services) {
            const auto ch = s->characteristic(want);
            if (ch.isValid()) return {s, ch};
        }
        return {nullptr, {}};
    }

    void value(const std::string& id, const QLowEnergyCharacteristic& ch, const QByteArray& v) {
        if (events_.valueUpdated)
            events_.valueUpdated(id, uuidText(ch.uuid()), BleBytes(v.begin(), v.end()), "");
    }

    // With writes A and B queued, the first completion or error belongs to A and the second to B.
    // A signal with nothing queued is ignored.
    void writeDone(const std::string& id, const std::string& error) {
        Peer* peer = connectedPeer(id);
        if (!peer || peer->writes.empty()) return;
        // Copied and removed before the event, so a callback may issue the next write at once.
        const std::string uuid = peer->writes.front();
        peer->writes.pop_front();
        if (events_.writeCompleted) events_.writeCompleted(id, uuid, error);
    }

    // A map that cannot be used is moved aside, or left as it is and then not written in this run.
    void loadMap() {
        OwnedFile file(mapFile_, 1u << 20, "[BLE]");
        const auto bytes = file.load();
        mapWritable_ = file.mayWrite();
        if (!bytes) return;
        // Parsing without exceptions yields a discarded value for broken text, which is not an
        // object, so it takes the same path as JSON of the wrong kind.
        const auto json = nlohmann::json::parse(*bytes, nullptr, false);
        if (!json.is_object()) {
            file.reject("not a JSON object");
            // Asked again because rejecting the file can change whether it may be written.
            mapWritable_ = file.mayWrite();
            return;
        }
        for (const auto& [id, entry] : json.items()) {
            // A bad entry is skipped by itself; the others still load.
            if (!entry.is_object() || !entry.contains("address") || !entry["address"].is_string()) continue;
            Known k;
            k.address = QBluetoothAddress(QString::fromStdString(entry["address"].get<std::string>()));
            if (entry.contains("name") && entry["name"].is_string())
                k.name = entry["name"].get<std::string>();
            if (entry.contains("services") && entry["services"].is_array())
                for (const auto& s : entry["services"])
                    if (s.is_string()) k.services.insert(s.get<std::string>());
            // The key must match the address, or a connect to this identifier would reach a
            // different device.
            if (!k.address.isNull() && idForAddress(k.address) == id) map_[id] = k;
        }
    }

    // Writes the whole map each time, replacing the file atomically, so an interrupted save does
    // not leave half a file.
    void saveMap() {
        if (!mapWritable_) return;
        nlohmann::json json = nlohmann::json::object();
        for (const auto& [id, k] : map_)
            json[id] = {{"address", k.address.toString().toStdString()},
                        {"name", k.name},
                        {"services", std::vector<std::string>(k.services.begin(), k.services.end())}};
        AppPaths::ensureDir(mapFile_.parent_path());
        writePrivateFileAtomically(mapFile_, json.dump(1));
    }

    // Parent of the Qt objects made here and receiver of their signals. Declared first, so it is
    // destroyed after the other members.
    QObject context_;
    QBluetoothLocalDevice* local_ = nullptr;
    QBluetoothDeviceDiscoveryAgent* agent_ = nullptr;
    bool adapterPresent_ = false;
    BleUnsupportedReason unsupportedReason_ = BleUnsupportedReason::unknown;
    // Whether a scan was asked for, not whether the agent runs: the agent can be active for a
    // waiting connect while this is false.
    bool scanning_ = false;
    std::vector<std::string> wanted_;
    std::set<std::string> reported_;
    std::map<std::string, Known> map_;
    std::map<std::string, Peer> peers_;
    std::filesystem::path mapFile_;
    bool mapWritable_ = true;
    BleCentralEvents events_;
};

}  // namespace

// The thread that creates this needs a running event loop, because later() and the Bluetooth
// signals depend on it.
std::unique_ptr<BleCentral> makeBleCentral() {
    return std::make_unique<QtBleCentral>();
}

}  // namespace kh
