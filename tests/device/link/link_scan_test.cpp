// Power state, scanning and device classification over five simulated advertisers, with the exact
// event-log lines; the event log's own format; the diagnostics getters.

#include <QObject>

#include <regex>

#include "device/link/ble_gatt_profile.h"
#include "link_fixture.h"

namespace kh::test {
namespace {

// Runs the link against a simulated Bluetooth central and checks what it lists, how it classifies
// names, which states it passes through and which log lines it leaves. Tests that need a link
// build it with make(), change the simulator and call pump() so that the central's events reach
// the link; checks made before the pump cover just what happens inside the call itself. Log lines
// are compared in full, so their wording and order are part of what is tested.
const std::string kService = "19B10000-E8F2-537E-4F6C-D104768A1214";

class LinkScanTest : public LinkTest {
protected:
    // The order of the calls matters: the device list is compared in order, and the unnamed stick
    // is later looked up by index 3.
    void addFiveAdvertisers() {
        sim->addAdvertiser(SimulatedDevice::dialixPad(kPadId, "Dialix-7F21"));
        // A pad whose advertisement lacks the voice service (the platform matched it anyway).
        auto bare = SimulatedDevice::dialixPad(kPad2Id, "Dialix-0B02");
        // Without the service the link logs knownService=false and lists this pad as spindle,
        // although its name alone passes the pad rule.
        bare.advertisesAudioService = false;
        bare.manufacturerData = BleBytes{0x01, 0x0A, 0xFF};
        sim->addAdvertiser(bare);
        // A stick that advertises no name at all; it is renamed later.
        auto unnamed = SimulatedDevice::spindleStick(kStickId, "");
        unnamed.advertisedName.reset();
        sim->addAdvertiser(unnamed);
        // A stick the system already holds connected.
        auto held = SimulatedDevice::tonewandStick(kConnectedId, "Tonewand-3C08");
        held.alreadyConnected = true;
        sim->addAdvertiser(held);
        // The stick's other name, only in the advertisement.
        auto other = SimulatedDevice::tonewandStick(kTonewandId, "");
        other.advertisedName = "KestreliaTonewand-2A";
        sim->addAdvertiser(other);
    }
};

TEST_F(LinkScanTest, FiveAdvertisersGiveTheListKindsAndLogLines) {
    make();
    addFiveAdvertisers();
    link->startScan();
    // The held stick is listed at once, with signal strength 0.
    ASSERT_EQ(link->discoveredDevices().size(), 1u);
    EXPECT_EQ(link->discoveredDevices()[0],
              (DiscoveredDevice{kConnectedId, "Tonewand-3C08", 0, DeviceType::dialix}));
    EXPECT_EQ(link->connectionState(), BLEConnectionState::scanning);
    pump();

    // The held stick keeps its first place and its strength of 0, and the other four follow in the
    // order they were added. Both Tonewand names come out as dialix, a kind that covers the pad
    // and the Tonewand stick alike.
    const std::vector<DiscoveredDevice> expected{
        {kConnectedId, "Tonewand-3C08", 0, DeviceType::dialix},
        {kPadId, "Dialix-7F21", -55, DeviceType::dialix},
        {kPad2Id, "Dialix-0B02", -55, DeviceType::spindle},
        {kStickId, "KestreliaStick Device", -55, DeviceType::spindle},
        {kTonewandId, "KestreliaTonewand-2A", -55, DeviceType::dialix},
    };
    EXPECT_EQ(link->discoveredDevices(), expected);

    const std::vector<std::string> scanLines{
        "SCAN preflight state=5 isScanning=false scanAll=false map=0",
        "SCAN retrieveConnected services=" + kService + " count=1 ids=Tonewand-3C08:" + kConnectedId,
        "SCAN retrieveConnected.add name=Tonewand-3C08 id=" + kConnectedId + " type=dialix",
        "SCAN issue services=" + kService + " allowDuplicates=false isScanningBefore=false",
        "SCAN start scanAll=false isScanningAfter=true",
    };
    EXPECT_EQ(eventsStartingWith("SCAN "), scanLines);

    // Counting starts at 2 because the held stick took the first place through
    // retrieveConnected.add, which writes no append line. The services field stays empty for the
    // pad that does not advertise the service.
    const std::vector<std::string> appendLines{
        "DISCOVER append name=Dialix-7F21 rssi=-55 id=" + kPadId +
            " type=dialix count=2 services=" + kService,
        "DISCOVER append name=Dialix-0B02 rssi=-55 id=" + kPad2Id + " type=spindle count=3 services=",
        "DISCOVER append name=KestreliaStick Device rssi=-55 id=" + kStickId +
            " type=spindle count=4 services=" + kService,
        "DISCOVER append name=KestreliaTonewand-2A rssi=-55 id=" + kTonewandId +
            " type=dialix count=5 services=" + kService,
    };
    EXPECT_EQ(eventsStartingWith("DISCOVER append"), appendLines);

    const auto raw = eventsStartingWith("DISCOVER raw name=Dialix-0B02");
    ASSERT_EQ(raw.size(), 1u);
    // The advertisement is printed as key=value pairs parted by spaces, and fields it lacks are
    // left out. Manufacturer bytes show their length and then two hex digits each: 01 0A FF
    // becomes data[3]:010AFF.
    EXPECT_EQ(raw[0],
              "DISCOVER raw name=Dialix-0B02 periphName=Dialix-0B02 rssi=-55 id=" + kPad2Id +
                  " knownService=false adv=kCBAdvDataIsConnectable=Optional(1) "
                  "kCBAdvDataLocalName=Optional(\"Dialix-0B02\") kCBAdvDataManufacturerData=data[3]:010AFF");
    EXPECT_EQ(eventsStartingWith("DISCOVER classify name=KestreliaStick Device"),
              std::vector<std::string>{
                  "DISCOVER classify name=KestreliaStick Device knownService=true scanAll=false "
                  "type=spindle state=scanning"});
    EXPECT_TRUE(eventsStartingWith("DISCOVER update").empty());

    // The unnamed stick takes its name: the list entry follows, its kind stays.
    sim->rename(kStickId, "KestreliaStick-11");
    pump();
    EXPECT_EQ(link->discoveredDevices()[3],
              (DiscoveredDevice{kStickId, "KestreliaStick-11", -55, DeviceType::spindle}));
    EXPECT_EQ(link->discoveredDevices().size(), 5u);
    // The renamed stick's next advertisement only refreshes the entry.
    EXPECT_EQ(eventsStartingWith("DISCOVER update"),
              std::vector<std::string>{"DISCOVER update name=KestreliaStick-11 rssi=-55 id=" + kStickId +
                                       " oldName=KestreliaStick-11 oldType=spindle state=scanning"});
}

TEST_F(LinkScanTest, ScanIsBlockedOrDeferredByTheLinkState) {
    make(BlePowerState::poweredOff);
    link->startScan();
    EXPECT_EQ(eventsStartingWith("SCAN blocked"), std::vector<std::string>{"SCAN blocked state=4"});
    EXPECT_EQ(link->connectionState(), BLEConnectionState::disconnected);

    sim->powerOn();
    pump();
    sim->addAdvertiser(SimulatedDevice::dialixPad(kPadId));
    connectThroughScan(kPadId);
    ASSERT_EQ(link->connectionState(), BLEConnectionState::connected);
    link->startScan();
    EXPECT_EQ(eventsStartingWith("SCAN blocked activeState"),
              std::vector<std::string>{"SCAN blocked activeState=connected"});

    // A scan asked for while the disconnect is under way starts when it completes.
    link->disconnect();
    // No pump stands between the two calls: the disconnect completes only when events are
    // delivered, and the scan has to be asked for before that to be deferred.
    link->startScan();
    EXPECT_EQ(eventsStartingWith("SCAN deferred"),
              std::vector<std::string>{"SCAN deferred disconnecting=" + kPadId});
    // One pump completes the disconnect, starts the waiting scan and delivers the pad's
    // advertisement, so the list below has one entry.
    pump();
    EXPECT_EQ(eventsStartingWith("DISCONNECT complete"),
              std::vector<std::string>{"DISCONNECT complete name=Dialix-7F21 id=" + kPadId});
    EXPECT_EQ(link->connectionState(), BLEConnectionState::scanning);
    EXPECT_EQ(link->discoveredDevices().size(), 1u);
}

// Why no scan can run, as the link tells the views: from the central's power state and, for an
// unsupported one, the reason the central knows; nothing while it is on or not known yet, and
// nothing without a central (headless).
TEST_F(LinkScanTest, TheBluetoothProblemFollowsThePowerStateAndItsReason) {
    using P = BluetoothProblem;
    // The reason decides the problem for unsupported rows alone, and an unknown reason falls back
    // to the general P::unsupported. The rows run on one link in this order, so the first two
    // differ only in the reason and must still raise a changed signal.
    const struct {
        BlePowerState power;
        BleUnsupportedReason reason;
        P problem;
    } cases[] = {
        {BlePowerState::unsupported, BleUnsupportedReason::noAdapter, P::noAdapter},
        {BlePowerState::unsupported, BleUnsupportedReason::serviceNotRunning, P::serviceNotRunning},
        {BlePowerState::unsupported, BleUnsupportedReason::unknown, P::unsupported},
        {BlePowerState::unauthorized, BleUnsupportedReason::unknown, P::unauthorized},
        {BlePowerState::poweredOff, BleUnsupportedReason::unknown, P::poweredOff},
        {BlePowerState::unknown, BleUnsupportedReason::unknown, P::none},
        {BlePowerState::resetting, BleUnsupportedReason::unknown, P::none},
        {BlePowerState::poweredOn, BleUnsupportedReason::noAdapter, P::none},
    };
    make();
    int changes = 0;
    QObject::connect(link.get(), &BLEManager::changed, [&] { ++changes; });
    for (const auto& c : cases) {
        if (c.power == BlePowerState::unsupported)
            sim->setUnsupported(c.reason);
        else
            sim->setPower(c.power);
        // Read after the power call and before the pump, so that the signal counted has to come
        // from delivering the event. Several signals are allowed, but at least one is required.
        const int before = changes;
        pump();
        EXPECT_GT(changes, before);
        EXPECT_EQ(link->bluetoothProblem(), c.problem) << blePowerStateNumber(c.power);
    }
    make(BlePowerState::poweredOn, /*headless=*/true);
    EXPECT_EQ(link->bluetoothProblem(), P::none);
}

// A remembered device is enough for a connect: startScan is not called here. Power-off clears the
// list and the connected name but not the memory, so the second power-on connects again and brings
// the total to two requests.
TEST_F(LinkScanTest, PowerOffClearsAndPowerOnWithARememberedDeviceStartsAttemptOne) {
    remember(kPadId, "Dialix-7F21");
    make(BlePowerState::poweredOff);
    sim->addAdvertiser(SimulatedDevice::dialixPad(kPadId));
    std::vector<DeviceLifecycleState> seen;
    // Keeps a state only when it differs from the last one kept, because changed can fire without
    // a new lifecycle state. The end of the list then shows the transitions, however many signals
    // came.
    QObject::connect(link.get(), &BLEManager::changed, [&] {
        if (seen.empty() || !(seen.back() == link->deviceLifecycle()))
            seen.push_back(link->deviceLifecycle());
    });
    EXPECT_TRUE(sim->connectRequests().empty());

    sim->powerOn();
    pump();
    ASSERT_EQ(sim->connectRequests(), std::vector<std::string>{kPadId});
    EXPECT_EQ(link->connectionState(), BLEConnectionState::connected);
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[seen.size() - 2], DeviceLifecycleState::reconnecting(1));
    EXPECT_EQ(seen.back(), DeviceLifecycleState::of(DeviceLifecycleState::Kind::memorizedConnected));

    sim->powerOff();
    pump();
    EXPECT_EQ(link->connectionState(), BLEConnectionState::disconnected);
    EXPECT_TRUE(link->discoveredDevices().empty());
    EXPECT_FALSE(link->connectedDeviceName().has_value());

    sim->powerOn();
    pump();
    EXPECT_EQ(sim->connectRequests().size(), 2u);
    EXPECT_EQ(link->connectionState(), BLEConnectionState::connected);
}

TEST_F(LinkScanTest, EventLogLinesAreStampedAndAppended) {
    make();
    clock.setWall(WallTime{std::chrono::seconds{1'772'356'530}});  // 2026-03-01T09:15:30Z
    DeviceEventLog::logEvent("first");
    DeviceEventLog::logEvent("second");
    std::ifstream in(dir.path() / "ble-events.log");
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    // Only the last two lines are compared, so lines logged while the link was being built do not
    // matter.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "2026-03-01T09:15:30Z first");
    EXPECT_EQ(lines.back(), "2026-03-01T09:15:30Z second");
}

// Without a central, startScan and reconnectRemembered leave no log line: the probe line is the
// whole log. In it central=-1 stands for the missing central, and the remembered id is printed as
// stored, valid or not.
TEST_F(LinkScanTest, LogStateWithoutACentralAndHeadlessMode) {
    remember("not-a-uuid", "Stick-9");
    make(BlePowerState::poweredOn, /*headless=*/true);
    EXPECT_FALSE(link->hasCentral());
    link->startScan();
    link->reconnectRemembered();
    link->logState("probe");
    EXPECT_EQ(events(), std::vector<std::string>{"BLESTATE probe app=disconnected central=-1 connected=nil "
                                                 "connecting=nil disconnecting=nil pending=nil manual=false "
                                                 "timeout=false scanAfterDisconnect=false discovered=0 "
                                                 "last=not-a-uuid"});
    EXPECT_EQ(link->deviceLifecycle(), DeviceLifecycleState::of(DeviceLifecycleState::Kind::memorizedFailed));
    EXPECT_EQ(link->diagnosticDeviceType(), "spindle");
    // The lifecycle follows the settings at the next call, with no signal or new link needed. An
    // empty id counts as no memory.
    settings.set("lastConnectedBLEDeviceUUID", "");
    EXPECT_EQ(link->deviceLifecycle(), DeviceLifecycleState::of(DeviceLifecycleState::Kind::noMemory));
}

TEST(LinkKindNames, PadKindRuleAndDiagnosticsHelpers) {
    struct Case {
        const char* name;
        bool pad;
        bool tonewand;
    };
    // Dialix is matched in its exact case, so "dialix-1" is no pad, while Tonewand is found in
    // capitals too and behind another word. Each Tonewand name here is also a pad kind name;
    // "Dialix-1" shows that the reverse does not hold.
    for (const Case& c : {Case{"Dialix-1", true, false}, Case{"dialix-1", false, false},
                          Case{"TONEWAND-X", true, true}, Case{"KestreliaTonewand", true, true},
                          Case{"KestreliaStick-11", false, false}, Case{"", false, false}}) {
        EXPECT_EQ(isPadKindName(c.name), c.pad) << c.name;
        EXPECT_EQ(isTonewandName(c.name), c.tonewand) << c.name;
    }
    BleAdvertisement adv;
    adv.localName = "Pad";
    adv.manufacturerData = BleBytes{0x01, 0x0A, 0xFF};
    EXPECT_EQ(describeAdvertisementData(adv),
              "kCBAdvDataLocalName=Optional(\"Pad\") kCBAdvDataManufacturerData=data[3]:010AFF");
    EXPECT_EQ(describeAdvertisementData({}), "");
}

}  // namespace
}  // namespace kh::test
