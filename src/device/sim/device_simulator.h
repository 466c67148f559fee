#pragma once
// Simulated pads and sticks behind the Bluetooth central port, so the device link, its tests and
// the whole application (UI-test builds) run without hardware. It plays the device side of the
// protocol: advertising (names, services, manufacturer data), the GATT services and
// characteristics, handshake and preference replies, control notifications and push-to-talk audio
// streams of IMA ADPCM packets made from a WAV; and it injects faults: write errors, discovery
// errors, missing characteristics, the maximum write length, failed connects, link drops, out of
// range, renames, devices already connected to the system and devices without a name.
//
// Events follow the port's contract: on the clock's (main) thread, never inside a call into the
// central. Answers to calls are queued and delivered on a later turn of the Qt event loop, or at
// once by flush(); events of the device's own timeline (audio packets, button presses scheduled
// with a delay) are delivered when their timer fires on the clock, after anything still queued.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "base/clock.h"
#include "device/sim/audio_packetizer.h"
#include "platform/ble_central.h"
#include "updates/tonewand_ota_protocol.h"

class QObject;

namespace kh {

// The stick's OTA side: what it reports, how it checks an image, and its fault scripts.
struct SimulatedOta {
    std::string product = "tonewand";
    std::uint8_t schema = 1;
    std::uint8_t hardware = 14;
    std::uint8_t protocol = 5;
    std::string version = "1.2.0";
    TonewandOTAState state = TonewandOTAState::idle;
    // The firmware signing key's public point; BEGIN's signature must prove its digest with it
    // (empty: the stick takes any signature).
    std::vector<std::uint8_t> publicKey;
    Millis ackDelay{0};                  // from the first DATA frame of a burst to its STATUS
    int writeWithoutResponseCredit = 0;  // writes without response in flight at once; 0: unlimited
    Millis rebootDelay{200};             // from FINISH to the link dropping
    Millis rebootDowntime{2000};
    // After the reboot: the new version in `confirmed` (else `idle`).
    bool confirmsAfterReboot = true;

    // Fault scripts.
    int loseStatus = 0;              // the next N STATUS acknowledgements are never sent
    int loseControlCompletions = 0;  // the next N control writes are taken but never completed
    std::uint8_t failWithError = 0;  // 1-8: the STATUS reaching `failAtOffset` carries this error
    std::uint32_t failAtOffset = 0;
    std::uint32_t restartAcceptedOffset = 0;  // the accepted offset sent with error 4
    int dropAfterDataFrames = 0;              // the link drops after this many more DATA frames (0: never)
    bool neverReturnsAfterReboot = false;
    bool keepsOldVersionAfterReboot = false;
    // Error 4 with `restartAcceptedOffset` in answer to the next FINISH.
    bool restartOnFinish = false;

    // What the stick saw.
    int infoRequests = 0, begins = 0, finishes = 0, aborts = 0, dataFrames = 0;
    std::vector<TonewandOTABegin> beginsReceived;
    std::vector<std::uint8_t> received;  // the image so far
};

struct SimulatedDevice {
    std::string id;    // upper-case UUID text
    std::string name;  // the peripheral's own name; empty: unnamed
    // Local name in the advertisement; absent: the advertisement carries no name.
    std::optional<std::string> advertisedName;
    bool advertisesAudioService = true;
    // Reported by a scan for the voice service even when its advertisement lacks the service (the
    // platform matched it by services it had cached).
    bool matchesScanFilter = true;
    std::optional<BleBytes> manufacturerData;
    int rssi = -55;
    bool inRange = true;
    bool knownToSystem = true;  // answers knownPeripherals()
    // Held connected by the system: answers connectedPeripherals() and does not advertise.
    bool alreadyConnected = false;

    // Protocol side.
    std::uint8_t protocolVersion = 5;  // answer to the handshake
    bool answersHandshake = true;
    std::uint8_t buzzerVolumePercent = 60;
    std::uint8_t ledBrightnessPercent = 80;
    std::uint8_t hardwareRevision = 13;
    std::uint8_t capabilities = 0x0E;
    std::uint8_t audioProtocolVersion = 0;  // layout of audio packets; 0: follow protocolVersion

    // GATT side.
    bool hasOtaService = false;
    std::set<std::string> missingCharacteristics;
    // Order in which the voice service lists its characteristics; empty: audio, control, status,
    // permission request.
    std::vector<std::string> voiceCharacteristicOrder;
    std::uint32_t controlProperties = 0x08 | 0x10;  // write, notify
    std::size_t maxWriteLength = 512;               // with response
    std::size_t maxWriteLengthWithoutResponse = 244;
    std::map<std::string, BleBytes> readValues;  // answers to read()
    SimulatedOta ota;                            // used when hasOtaService

    // Presets.
    static SimulatedDevice dialixPad(std::string id, std::string name = "Dialix-7F21");
    static SimulatedDevice tonewandStick(std::string id, std::string name = "Tonewand-3C08");
    static SimulatedDevice spindleStick(std::string id, std::string name = "KestreliaStick-11");
};

class DeviceSimulator final : public BleCentral {
public:
    struct WriteRecord {
        std::string id;
        std::string characteristicUuid;
        BleBytes value;
        BleWriteType type = BleWriteType::withResponse;
        std::string error;  // what the write completed with
    };

    explicit DeviceSimulator(Clock& clock, BlePowerState initialPower = BlePowerState::poweredOn);
    ~DeviceSimulator() override;
    DeviceSimulator(const DeviceSimulator&) = delete;
    DeviceSimulator& operator=(const DeviceSimulator&) = delete;

    // --- BleCentral ---
    void setEvents(BleCentralEvents events) override;
    BlePowerState powerState() const override { return power_; }
    BleUnsupportedReason unsupportedReason() const override { return unsupportedReason_; }
    void scan(const std::vector<std::string>& serviceUuids) override;
    void stopScan() override;
    bool isScanning() const override { return scanning_; }
    std::vector<BlePeripheralInfo> connectedPeripherals(
        const std::vector<std::string>& serviceUuids) override;
    std::vector<BlePeripheralInfo> knownPeripherals(const std::vector<std::string>& ids) override;
    void connect(const std::string& id) override;
    void cancelConnection(const std::string& id) override;
    void discoverServices(const std::string& id, const std::vector<std::string>& serviceUuids) override;
    void discoverCharacteristics(const std::string& id, const std::string& serviceUuid,
                                 const std::vector<std::string>& characteristicUuids) override;
    void setNotify(const std::string& id, const std::string& characteristicUuid, bool enabled) override;
    void read(const std::string& id, const std::string& characteristicUuid) override;
    void write(const std::string& id, const std::string& characteristicUuid, const BleBytes& value,
               BleWriteType type) override;
    std::size_t maximumWriteLength(const std::string& id, BleWriteType type) const override;
    bool canSendWriteWithoutResponse(const std::string& id) const override;

    // --- Script: the world ---
    SimulatedDevice& addAdvertiser(SimulatedDevice device);  // replaces one with the same id
    SimulatedDevice* device(const std::string& id);
    void removeAdvertiser(const std::string& id);
    void setPower(BlePowerState state);  // power off drops every link and pending connect silently
    void powerOff() { setPower(BlePowerState::poweredOff); }
    void powerOn() { setPower(BlePowerState::poweredOn); }
    // A computer without usable Bluetooth: the power state becomes "unsupported" for `reason`.
    void setUnsupported(BleUnsupportedReason reason) {
        unsupportedReason_ = reason;
        setPower(BlePowerState::unsupported);
    }
    // Out of range drops the link ("The connection has timed out unexpectedly."); back in range, a
    // pending connect completes and a running scan reports the device.
    void setInRange(const std::string& id, bool inRange);
    // The device takes a new name: nameUpdated, and a new advertisement when a scan runs.
    void rename(const std::string& id, const std::string& name);
    // The link drops unexpectedly (disconnected with the error text).
    void dropLink(const std::string& id,
                  const std::string& error = "The connection has timed out unexpectedly.");

    // --- Script: faults ---
    // The next `count` with-response writes to the characteristic complete with `error`.
    void injectWriteError(const std::string& id, const std::string& characteristicUuid, int count = 1,
                          const std::string& error = "Unlikely error.");
    void injectServiceDiscoveryError(const std::string& id, int count = 1,
                                     const std::string& error = "Service discovery failed.");
    void injectCharacteristicDiscoveryError(const std::string& id, int count = 1,
                                            const std::string& error = "Characteristic discovery failed.");
    // The next connect fails with `error` (didFailToConnect).
    void failNextConnect(const std::string& id,
                         const std::string& error = "Peer removed pairing information.");
    // Connects to this device never complete (until cancelled); the link's time-outs apply.
    void setConnectHangs(const std::string& id, bool hangs);

    // --- Script: the user at the device ---
    void sendControl(const std::string& id, const BleBytes& frame);  // a raw control notification
    void sendAudioNotification(const std::string& id, const BleBytes& packet);
    // A device action frame 0x3C (control 1 B, 2 C, 3 dial; gesture 1 tap ... 6 repeat tick).
    void pressButton(const std::string& id, std::uint8_t control, std::uint8_t gesture = 1,
                     std::int8_t delta = 0, std::uint8_t contextId = 0);
    // Plays a push-to-talk utterance from 16 kHz mono 16-bit PCM on the clock; returns when the
    // last notification is due, from now. The audio layout follows the device's protocol unless
    // the script says otherwise.
    Millis streamPcm(const std::string& id, std::span<const std::int16_t> pcm, AudioStreamScript script = {});
    // The same from ADPCM already encoded (two samples per byte, low nibble first).
    Millis streamAdpcm(const std::string& id, std::span<const std::uint8_t> adpcm,
                       AudioStreamScript script = {});
    // The same from a WAV file's bytes (16-bit PCM, 16 kHz mono); none when it is not such a file.
    std::optional<Millis> streamWav(const std::string& id, std::span<const std::uint8_t> wav,
                                    AudioStreamScript script = {});

    // The stick's OTA side (for scripts and observation); null for an unknown id.
    SimulatedOta* ota(const std::string& id);
    // Whether the update image the stick holds matches what BEGIN announced.
    bool otaImageComplete(const std::string& id) const;

    // --- Observation ---
    const std::vector<WriteRecord>& writes() const { return writes_; }
    int writeCount(const std::string& id, const std::string& characteristicUuid) const;
    std::vector<BleBytes> writtenFrames(const std::string& id, const std::string& characteristicUuid) const;
    void clearWrites() { writes_.clear(); }
    bool isConnected(const std::string& id) const;
    bool hasPendingConnect(const std::string& id) const;
    bool notifying(const std::string& id, const std::string& characteristicUuid) const;
    const std::vector<std::string>& connectRequests() const { return connectRequests_; }
    const std::vector<std::string>& cancelRequests() const { return cancelRequests_; }
    int scanCount() const { return scanCount_; }

    // Delivers everything queued (and what that delivery queues in turn); returns the count.
    int flush();
    std::size_t queuedEvents() const { return queue_.size(); }

private:
    struct Link {
        bool connected = false;
        bool pending = false;
        std::set<std::string> notifying;
    };
    struct Faults {
        std::map<std::string, std::deque<std::string>> writeErrors;
        std::deque<std::string> serviceErrors;
        std::deque<std::string> characteristicErrors;
        std::optional<std::string> connectError;
        bool connectHangs = false;
    };

    void post(std::function<void()> fn);
    void schedulePost();
    void emitNow(std::function<void()> fn);  // from the device's own timers: queue first, then fn
    void completeConnect(const std::string& id);
    void report(const SimulatedDevice& d);
    void answerControlWrite(const std::string& id, const BleBytes& value);
    // The stick's OTA side (device_simulator_ota.cpp).
    struct OtaRuntime {
        TonewandOTABeginAssembler assembler;
        std::optional<TonewandOTABegin> begin;
        bool ackPending = false;
        int creditInUse = 0;
    };
    // Returns false when the write's completion is to be lost.
    bool answerOtaControlWrite(const std::string& id, const BleBytes& value);
    void answerOtaData(const std::string& id, const BleBytes& value);
    void sendOtaStatus(const std::string& id, std::uint32_t accepted, std::uint8_t error);
    void sendOtaInfo(const std::string& id);
    void rebootOta(const std::string& id);
    BleBytes otaInfoValue(const SimulatedDevice& d) const;
    std::map<std::string, OtaRuntime> otaRuntime_;
    void notify(const std::string& id, std::string_view characteristicUuid, BleBytes value, bool now);
    BlePeripheralInfo infoOf(const SimulatedDevice& d, bool withAdvertisement) const;
    std::vector<BleCharacteristicInfo> characteristicsOf(const SimulatedDevice& d,
                                                         const std::string& service) const;
    std::uint8_t audioLayoutOf(const SimulatedDevice& d) const;

    Clock& clock_;
    BlePowerState power_;
    BleUnsupportedReason unsupportedReason_ = BleUnsupportedReason::unknown;
    BleCentralEvents events_;
    std::map<std::string, SimulatedDevice> devices_;
    std::vector<std::string> order_;  // ids in the order they were added
    std::map<std::string, Link> links_;
    std::map<std::string, Faults> faults_;
    bool scanning_ = false;
    std::vector<std::string> scanServices_;
    std::set<std::string> reportedThisScan_;
    int scanCount_ = 0;
    std::vector<WriteRecord> writes_;
    std::vector<std::string> connectRequests_;
    std::vector<std::string> cancelRequests_;
    std::deque<std::function<void()>> queue_;
    bool drainPosted_ = false;
    std::vector<TimerId> timers_;
    std::unique_ptr<QObject> context_;
    std::shared_ptr<bool> alive_;
};

}  // namespace kh
