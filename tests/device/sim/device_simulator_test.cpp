// The simulated devices as a Bluetooth central: advertising, connection faults, GATT, the device's
// replies, write records and injected errors, and event delivery on a later turn.

#include <gtest/gtest.h>
#include <QCoreApplication>

#include "base/clock.h"
#include "device/protocol/gatt_profile.h"
#include "device/sim/device_simulator.h"

namespace kh {
namespace {

using namespace std::chrono_literals;
// Recorded lines shorten these to eight characters: 19B10001 for audio, 19B10002 for control,
// 19B10003 for status, 19B10000 and 19B10010 for the two services.
const std::string kAudio{MoorPanelBLE::audioDataCharUUID};
const std::string kControl{MoorPanelBLE::controlCharUUID};
const std::string kStatus{MoorPanelBLE::claudeStatusCharUUID};
const std::string kService{MoorPanelBLE::audioServiceUUID};
const std::string kOta{MoorPanelBLE::otaServiceUUID};

const std::string kSimulatorPad = "11111111-0000-4000-8000-000000000001";
const std::string kBare = "11111111-0000-4000-8000-000000000002";
const std::string kUnnamed = "11111111-0000-4000-8000-000000000003";
const std::string kHeld = "11111111-0000-4000-8000-000000000004";
const std::string kStick = "11111111-0000-4000-8000-000000000005";

// Records every event as one line.
struct Recorder {
    std::vector<std::string> lines;
    std::vector<BlePeripheralInfo> discovered;
    // The handlers hold this recorder's address, so it must not move while the simulator can still
    // call them.
    BleCentralEvents events() {
        BleCentralEvents e;
        e.powerStateChanged = [this](BlePowerState s) { lines.push_back("power " + std::to_string(int(s))); };
        e.discovered = [this](const BlePeripheralInfo& p) {
            discovered.push_back(p);
            lines.push_back("discovered " + p.id + " " + p.name);
        };
        e.connected = [this](const std::string& id) { lines.push_back("connected " + id); };
        e.failedToConnect = [this](const std::string& id, const std::string& err) {
            lines.push_back("failed " + id + " " + err);
        };
        // With an empty error the line still ends in a space, and expected strings have to include
        // it.
        e.disconnected = [this](const std::string& id, const std::string& err) {
            lines.push_back("disconnected " + id + " " + err);
        };
        e.servicesDiscovered = [this](const std::string&, const std::vector<std::string>& s,
                                      const std::string& err) {
            std::string l = "services";
            for (const auto& u : s)
                l += " " + u.substr(0, 8);
            lines.push_back(l + (err.empty() ? "" : " error " + err));
        };
        // Each characteristic is written as its short UUID, a colon and its property bits as one
        // decimal number, so 24 is 16 + 8.
        e.characteristicsDiscovered = [this](const std::string&, const std::string&,
                                             const std::vector<BleCharacteristicInfo>& c,
                                             const std::string& err) {
            std::string l = "chars";
            for (const auto& u : c)
                l += " " + u.uuid.substr(0, 8) + ":" + std::to_string(u.properties);
            lines.push_back(l + (err.empty() ? "" : " error " + err));
        };
        // Bytes are printed in decimal, so a frame written as 0x20 reads back as 32. The error
        // argument is not recorded.
        e.valueUpdated = [this](const std::string&, const std::string& uuid, const BleBytes& v,
                                const std::string&) {
            std::string l = "value " + uuid.substr(0, 8);
            for (const auto b : v)
                l += " " + std::to_string(b);
            lines.push_back(l);
        };
        e.writeCompleted = [this](const std::string&, const std::string& uuid, const std::string& err) {
            lines.push_back("written " + uuid.substr(0, 8) + (err.empty() ? "" : " error " + err));
        };
        e.nameUpdated = [this](const std::string& id, const std::string& name) {
            lines.push_back("name " + id + " " + name);
        };
        return e;
    }
};

struct World {
    FakeClock clock;
    DeviceSimulator sim{clock};
    Recorder rec;
    // Delivers whatever installing the handlers queued and then discards it, so a test's first
    // recorded line comes from its own calls.
    World() {
        sim.setEvents(rec.events());
        sim.flush();
        rec.lines.clear();
    }
    // Leaves a connected pad subscribed to control, which its replies need, and an empty record.
    // Audio is not subscribed; tests that stream do that themselves.
    void connectPad() {
        sim.addAdvertiser(SimulatedDevice::dialixPad(kSimulatorPad));
        sim.connect(kSimulatorPad);
        sim.flush();
        sim.setNotify(kSimulatorPad, kControl, true);
        sim.flush();
        rec.lines.clear();
    }
};

TEST(DeviceSimulator, FiveAdvertisers) {
    World w;
    w.sim.addAdvertiser(SimulatedDevice::dialixPad(kSimulatorPad, "Dialix-7F21"));
    auto bare = SimulatedDevice::dialixPad(kBare, "Dialix-0B00");
    // The scan below filters on the audio service, yet this pad must still be reported, with an
    // empty service list.
    bare.advertisesAudioService = false;
    w.sim.addAdvertiser(bare);
    auto unnamed = SimulatedDevice::spindleStick(kUnnamed, "");
    // No advertised name at all differs from an empty one: the peripheral's name reads "" while
    // localName holds no value.
    unnamed.advertisedName.reset();
    w.sim.addAdvertiser(unnamed);
    auto held = SimulatedDevice::dialixPad(kHeld, "Dialix-HELD");
    // A device already connected to the system does not show up in the scan, so four of the five
    // are discovered, in the order they were added. connectedPeripherals() is the way to find this
    // one.
    held.alreadyConnected = true;
    w.sim.addAdvertiser(held);
    w.sim.addAdvertiser(SimulatedDevice::tonewandStick(kStick, "KestreliaTonewand-9"));

    w.sim.scan({kService});
    EXPECT_TRUE(w.rec.lines.empty()) << "events must not arrive inside the call";
    w.sim.flush();
    ASSERT_EQ(w.rec.discovered.size(), 4u);
    EXPECT_EQ(w.rec.discovered[0].advertisement.serviceUuids, std::vector<std::string>{kService});
    EXPECT_EQ(w.rec.discovered[0].advertisement.localName, "Dialix-7F21");
    EXPECT_TRUE(w.rec.discovered[1].advertisement.serviceUuids.empty());
    EXPECT_EQ(w.rec.discovered[2].name, "");
    EXPECT_FALSE(w.rec.discovered[2].advertisement.localName);
    EXPECT_EQ(w.rec.discovered[3].name, "KestreliaTonewand-9");
    const auto connected = w.sim.connectedPeripherals({kService});
    ASSERT_EQ(connected.size(), 1u);
    EXPECT_EQ(connected[0].id, kHeld);

    w.sim.rename(kUnnamed, "KestreliaStick-5");
    w.sim.flush();
    // A rename during the scan gives a name event followed by a new discovery with the new name,
    // so the name line is last but one.
    EXPECT_EQ(w.rec.lines[w.rec.lines.size() - 2], "name " + kUnnamed + " KestreliaStick-5");
    EXPECT_EQ(w.rec.discovered.back().advertisement.localName, "KestreliaStick-5");
}

TEST(DeviceSimulator, EventsArriveThroughTheQtEventLoop) {
    World w;
    w.sim.addAdvertiser(SimulatedDevice::dialixPad(kSimulatorPad));
    w.sim.connect(kSimulatorPad);
    EXPECT_TRUE(w.rec.lines.empty());
    // There is no flush() here: the queued event has to come through Qt's own loop. The limit of
    // ten turns makes a lost event fail the test instead of hanging it.
    for (int i = 0; i < 10 && w.rec.lines.empty(); ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(w.rec.lines, std::vector<std::string>{"connected " + kSimulatorPad});
}

// One pad is taken through the faults in sequence, and each step depends on the link state the
// previous one left.
TEST(DeviceSimulator, ConnectionFaults) {
    World w;
    auto pad = SimulatedDevice::dialixPad(kSimulatorPad);
    pad.inRange = false;
    w.sim.addAdvertiser(pad);
    w.sim.connect(kSimulatorPad);
    w.sim.flush();
    EXPECT_TRUE(w.sim.hasPendingConnect(kSimulatorPad));
    EXPECT_TRUE(w.rec.lines.empty()) << "a connect to an absent device waits";
    // Coming into range completes the waiting request by itself; no second connect() is made.
    w.sim.setInRange(kSimulatorPad, true);
    w.sim.flush();
    EXPECT_EQ(w.rec.lines.back(), "connected " + kSimulatorPad);
    w.sim.setInRange(kSimulatorPad, false);
    w.sim.flush();
    EXPECT_EQ(w.rec.lines.back(),
              "disconnected " + kSimulatorPad + " The connection has timed out unexpectedly.");

    w.sim.connect(kSimulatorPad);  // pending again; cancelling it reports a disconnect
    w.sim.cancelConnection(kSimulatorPad);
    w.sim.flush();
    // The empty error tells a cancelled request from the timeout above.
    EXPECT_EQ(w.rec.lines.back(), "disconnected " + kSimulatorPad + " ");
    EXPECT_FALSE(w.sim.hasPendingConnect(kSimulatorPad));

    // Nothing is pending after the cancel, so coming back into range does not connect the pad. The
    // failure set next is used up by one connect().
    w.sim.setInRange(kSimulatorPad, true);
    w.sim.failNextConnect(kSimulatorPad, "Peer removed pairing information.");
    w.sim.connect(kSimulatorPad);
    w.sim.flush();
    EXPECT_EQ(w.rec.lines.back(), "failed " + kSimulatorPad + " Peer removed pairing information.");
    w.sim.setConnectHangs(kSimulatorPad, true);
    w.sim.connect(kSimulatorPad);
    w.sim.flush();
    EXPECT_FALSE(w.sim.isConnected(kSimulatorPad));
    // Ending the hang completes the request that was held, again without another connect().
    w.sim.setConnectHangs(kSimulatorPad, false);
    w.sim.flush();
    EXPECT_TRUE(w.sim.isConnected(kSimulatorPad));

    w.sim.powerOff();
    w.sim.flush();
    EXPECT_EQ(w.rec.lines.back(), "power " + std::to_string(int(BlePowerState::poweredOff)));
    EXPECT_FALSE(w.sim.isConnected(kSimulatorPad));
    // While the radio is off the pad is not known at all; turning it on brings it back.
    EXPECT_TRUE(w.sim.knownPeripherals({kSimulatorPad}).empty());
    w.sim.powerOn();
    w.sim.flush();
    EXPECT_EQ(w.sim.knownPeripherals({kSimulatorPad}).size(), 1u);
    // Four calls to connect() were made: the first while absent, the cancelled one, the failed one
    // and the hung one. Requests completed later add nothing to the count.
    EXPECT_EQ(w.sim.connectRequests().size(), 4u);
}

TEST(DeviceSimulator, GattProfileAndDiscoveryFaults) {
    World w;
    auto stick = SimulatedDevice::tonewandStick(kStick);
    // Reverses the usual audio, control, status order; the reply must follow this list, so a
    // client cannot count on position.
    stick.voiceCharacteristicOrder = {kStatus, kControl, kAudio};
    stick.missingCharacteristics = {std::string(MoorPanelBLE::otaDataCharUUID)};
    w.sim.addAdvertiser(stick);
    w.sim.connect(kStick);
    w.sim.flush();
    // The error is used up by one discovery, which is why the same request follows twice: the
    // first fails and the second lists both services.
    w.sim.injectServiceDiscoveryError(kStick);
    w.sim.discoverServices(kStick, {kService, kOta});
    w.sim.discoverServices(kStick, {kService, kOta});
    // An empty filter asks for the service's whole list. The requests are queued together and
    // answered in the order they were made.
    w.sim.discoverCharacteristics(kStick, kService, {});
    w.sim.discoverCharacteristics(kStick, kOta, {});
    w.sim.flush();
    EXPECT_EQ(w.rec.lines, (std::vector<std::string>{
                               "connected " + kStick,
                               "services error Service discovery failed.",
                               "services 19B10000 19B10010",
                               "chars 19B10003:8 19B10002:24 19B10001:16",
                               "chars 19B10011:24 19B10013:18",
                           }));
}

TEST(DeviceSimulator, HandshakeAndPreferenceReplies) {
    World w;
    w.connectPad();
    w.sim.write(kSimulatorPad, kControl, {0x20, 5}, BleWriteType::withResponse);
    w.sim.write(kSimulatorPad, kControl, {0x3A}, BleWriteType::withResponse);
    EXPECT_TRUE(w.rec.lines.empty());
    w.sim.flush();
    // Each write is acknowledged before its reply, and both come before anything for the next
    // write. 0x20 is echoed with its version byte; 0x3A is answered by a frame starting with 59,
    // which is 0x3B.
    EXPECT_EQ(w.rec.lines, (std::vector<std::string>{"written 19B10002", "value 19B10002 32 5",
                                                     "written 19B10002", "value 19B10002 59 60 80 13 14"}));
    // Without a subscription to the control characteristic the device sends nothing.
    w.sim.setNotify(kSimulatorPad, kControl, false);
    w.sim.flush();
    w.rec.lines.clear();
    w.sim.write(kSimulatorPad, kControl, {0x20, 5}, BleWriteType::withResponse);
    w.sim.flush();
    // The write itself still completes; just the reply is missing.
    EXPECT_EQ(w.rec.lines, std::vector<std::string>{"written 19B10002"});
}

TEST(DeviceSimulator, WriteErrorsCountsAndLimits) {
    World w;
    w.connectPad();
    // Changing the device after it has connected takes effect for the writes that follow.
    w.sim.device(kSimulatorPad)->maxWriteLength = 20;
    // Fails the next two writes to this characteristic, so the third in the loop goes through.
    w.sim.injectWriteError(kSimulatorPad, kStatus, 2);
    for (int i = 0; i < 3; ++i)
        w.sim.write(kSimulatorPad, kStatus, {0x54, 0, static_cast<std::uint8_t>(i)},
                    BleWriteType::withResponse);
    // 21 bytes is one over the limit and is refused; the next write, at exactly 20, is accepted.
    w.sim.write(kSimulatorPad, kStatus, BleBytes(21, 0x51), BleWriteType::withResponse);
    w.sim.write(kSimulatorPad, kStatus, BleBytes(20, 0x51), BleWriteType::withResponse);
    w.sim.flush();
    EXPECT_EQ(w.rec.lines, (std::vector<std::string>{
                               "written 19B10003 error Unlikely error.",
                               "written 19B10003 error Unlikely error.", "written 19B10003",
                               "written 19B10003 error The value's length is invalid.", "written 19B10003"}));
    // Failed writes count as well: three from the loop and two for the length limit. Index 2 in
    // the frames below is therefore the third write, not the third success.
    EXPECT_EQ(w.sim.writeCount(kSimulatorPad, kStatus), 5);
    EXPECT_EQ(w.sim.writeCount(kSimulatorPad, kControl), 0);
    EXPECT_EQ(w.sim.writtenFrames(kSimulatorPad, kStatus)[2], (BleBytes{0x54, 0, 2}));
    EXPECT_EQ(w.sim.maximumWriteLength(kSimulatorPad, BleWriteType::withResponse), 20u);
    w.sim.dropLink(kSimulatorPad);
    w.sim.flush();
    // A write on a dropped link is still recorded, with the reason in its error field.
    w.sim.write(kSimulatorPad, kStatus, {0x54}, BleWriteType::withResponse);
    EXPECT_EQ(w.sim.writes().back().error, "not connected");
}

TEST(DeviceSimulator, TimelineEventsComeAfterQueuedAnswers) {
    World w;
    w.connectPad();
    w.sim.setNotify(kSimulatorPad, kAudio, true);
    w.sim.flush();
    w.rec.lines.clear();
    AudioStreamScript s;
    // Without push-to-talk frames the single packet of 480 samples is the one timeline event, so
    // two lines are expected in total.
    s.pushToTalkFrames = false;
    w.sim.streamPcm(kSimulatorPad, std::vector<std::int16_t>(480, 0), s);
    w.sim.write(kSimulatorPad, kStatus, {0x54, 0, 0}, BleWriteType::withResponse);  // answer queued
    // The packet was scripted before the write, but it waits for the clock, and the queued answer
    // is delivered ahead of it.
    w.clock.advance(0ms);                                                           // the packet is due
    ASSERT_EQ(w.rec.lines.size(), 2u);
    EXPECT_EQ(w.rec.lines[0], "written 19B10003");
    // rfind with position 0 tests for a prefix: the frame's opening bytes are pinned and the
    // encoded audio after them is left open.
    EXPECT_EQ(w.rec.lines[1].rfind("value 19B10001 170 85 1 0 0", 0), 0u);
}

TEST(DeviceSimulator, ButtonsAndWavStreams) {
    World w;
    w.connectPad();
    w.sim.setNotify(kSimulatorPad, kAudio, true);
    w.sim.flush();
    w.rec.lines.clear();
    w.sim.pressButton(kSimulatorPad, 3, 5, -2);
    w.sim.flush();
    // The last argument travels as a signed byte, so -2 arrives as 254.
    EXPECT_EQ(w.rec.lines, std::vector<std::string>{"value 19B10002 60 0 3 5 254"});

    std::vector<std::int16_t> pcm(960, 1000);
    // 44 zero bytes are as long as a WAV header but lack its RIFF marker, so the call must refuse
    // them.
    std::vector<std::uint8_t> wav(44);
    EXPECT_FALSE(w.sim.streamWav(kSimulatorPad, wav));
    const auto image = [&] {
        // A 16 kHz mono WAV of two packets.
        std::vector<std::uint8_t> out{'R', 'I', 'F',  'F',  0,   0,   0,   0,    'W',  'A', 'V',
                                      'E', 'f', 'm',  't',  ' ', 16,  0,   0,    0,    1,   0,
                                      1,   0,   0x80, 0x3E, 0,   0,   0,   0x7D, 0,    0,   2,
                                      0,   16,  0,    'd',  'a', 't', 'a', 0x00, 0x0F, 0,   0};
        // Samples go in low byte first: 1000 is 0x03E8, stored as 232 and then 3.
        for (const auto s : pcm) {
            out.push_back(static_cast<std::uint8_t>(s & 0xFF));
            out.push_back(static_cast<std::uint8_t>(s >> 8));
        }
        return out;
    }();
    const auto total = w.sim.streamWav(kSimulatorPad, image);
    ASSERT_TRUE(total);
    EXPECT_EQ(*total, 40ms);  // packets at 0 and 30 ms, the stop 10 ms later
    w.rec.lines.clear();
    // Advancing by exactly the returned time is enough, because an event due at that moment is
    // delivered too.
    w.clock.advance(*total);
    // With the default script, push-to-talk frames enclose the audio: 25 before the first packet
    // and 20 after the last. The fourth byte of the packets counts up from 0 to 1.
    ASSERT_EQ(w.rec.lines.size(), 4u);
    EXPECT_EQ(w.rec.lines[0], "value 19B10002 25");
    EXPECT_EQ(w.rec.lines[1].rfind("value 19B10001 170 85 1 0 0", 0), 0u);
    EXPECT_EQ(w.rec.lines[2].rfind("value 19B10001 170 85 1 1 0", 0), 0u);
    EXPECT_EQ(w.rec.lines[3], "value 19B10002 20");
}

}  // namespace
}  // namespace kh
