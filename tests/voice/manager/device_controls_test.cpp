// The device's control commands and action events: the byte table in both overlay phases, the
// commands through a real device link from a simulated pad, the second look at the overlay before
// submitting or closing it, the action events forwarded in order, and stopTransientActions once
// for every time the link leaves the connected state.

#include "device_road_fixture.h"

#include "app/device_controls.h"
#include "scenes/actions/device_action_sink.h"

namespace kh {
namespace {

using A = DeviceControlAction;
using test::DeviceRoadFixture;

// Checks how control bytes from a pad become keys or overlay actions, and how button and dial
// events reach a sink. The table test calls the decision function alone. The other tests attach
// DeviceControls to a link: bytes sent by the simulated pad come back as strings recorded by the
// target lambdas, and action events end up in a fake sink. Attaching has to come before sending,
// and the link must be pumped before anything is asserted.
TEST(DeviceControlTable, EveryByteInBothOverlayPhases) {
    auto key = [](ControlKey k, InputSource s) { return DeviceControlDecision{A::routeKey, k, s}; };
    const std::map<int, DeviceControlDecision> closed{
        {0x10, key(ControlKey::enter, InputSource::bleButtonA)},
        {0x11, key(ControlKey::escape, InputSource::bleButtonB)},
        {0x12, key(ControlKey::shiftTab, InputSource::bleButtonB)},
        {0x13, key(ControlKey::backspace, InputSource::bleButtonB)},
        {0x15, key(ControlKey::up, InputSource::bleButtonA)},
        {0x16, key(ControlKey::down, InputSource::bleButtonA)},
        {0x17, key(ControlKey::left, InputSource::bleButtonA)},
        {0x18, key(ControlKey::right, InputSource::bleButtonA)},
    };
    // An open overlay changes two bytes only: 0x10 submits and 0x11 dismisses. The others keep
    // their key, so 0x13 is still backspace.
    std::map<int, DeviceControlDecision> open = closed;
    open[0x10] = {A::submitEditor};
    open[0x11] = {A::dismissOverlay};
    // All 256 bytes are tried in both phases, 512 decisions in total. A byte missing from the map
    // must give the default decision, so handling a new byte without adding it here fails the
    // test.
    for (int b = 0; b < 256; ++b) {
        for (bool isOpen : {false, true}) {
            const auto& table = isOpen ? open : closed;
            const auto it = table.find(b);
            const DeviceControlDecision expected = it == table.end() ? DeviceControlDecision{} : it->second;
            EXPECT_EQ(decideDeviceControl(std::uint8_t(b), isOpen), expected)
                << "byte " << b << " open " << isOpen;
        }
    }
    EXPECT_EQ(decideDeviceControl(0x14, false).action, A::none);  // push-to-talk stop
}

// Keeps events in arrival order and counts the stops, so order and exact number can both be
// asserted.
class FakeSink final : public DeviceActionSink {
public:
    void handle(const DeviceActionEvent& event) override { events.push_back(event); }
    void stopTransientActions() override { ++stops; }
    std::vector<DeviceActionEvent> events;
    int stops = 0;
};

class DeviceControlsOnLink : public DeviceRoadFixture {
protected:
    void SetUp() override {
        DeviceRoadFixture::SetUp();
        DeviceControlTargets t;
        // Counts each look at the overlay. With closeOnSecondRead set, the first look still sees
        // overlayOpen and later ones see it closed, which imitates an overlay closing while a
        // command is being handled.
        t.overlayOpen = [this] {
            ++phaseReads;
            if (closeOnSecondRead && phaseReads >= 2) return false;
            return overlayOpen;
        };
        t.submitEditor = [this] { calls.push_back("submit"); };
        t.restoreFocusAndDismiss = [this] { calls.push_back("dismiss"); };
        // Records key and source as one "key/source" string, so a right key from the wrong button
        // also fails.
        t.routeControl = [this](ControlKey k, InputSource s) {
            calls.push_back(std::string(logName(k)) + "/" + std::string(logName(s)));
        };
        controls = std::make_unique<DeviceControls>(t);
    }
    // The controls are attached to the link, so they are released before the base fixture tears
    // down.
    void TearDown() override {
        controls.reset();
        DeviceRoadFixture::TearDown();
    }
    // Pumping delivers the byte through the link before the call returns, so callers can look at
    // the recorded calls at once.
    void send(std::uint8_t byte) {
        sim->sendControl(test::kPad, {byte});
        pump();
    }
    std::unique_ptr<DeviceControls> controls;
    bool overlayOpen = false;
    bool closeOnSecondRead = false;
    int phaseReads = 0;
    std::vector<std::string> calls;
};

TEST_F(DeviceControlsOnLink, CommandsFromThePadBecomeKeysOrOverlayActions) {
    connectPad(5);
    controls->attachCommands(*link);
    send(0x15);
    send(0x10);
    send(0x14);  // the link's own push-to-talk stop: nothing here
    send(0x42);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0],
              std::string(logName(ControlKey::up)) + "/" + std::string(logName(InputSource::bleButtonA)));
    EXPECT_EQ(calls[1],
              std::string(logName(ControlKey::enter)) + "/" + std::string(logName(InputSource::bleButtonA)));

    calls.clear();
    // The overlay state is read when a command arrives, so flipping this flag is enough; nothing
    // is attached again.
    overlayOpen = true;
    send(0x10);
    send(0x11);
    send(0x13);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0], "submit");
    EXPECT_EQ(calls[1], "dismiss");
    EXPECT_EQ(calls[2], std::string(logName(ControlKey::backspace)) + "/" +
                            std::string(logName(InputSource::bleButtonB)));

    // The overlay closes between the first and the second look: nothing, and no key instead.
    calls.clear();
    // The earlier commands already raised the counter. Without this reset the first look would
    // report a closed overlay, and 0x10 would be routed as enter instead of meeting the change
    // between two looks.
    phaseReads = 0;
    closeOnSecondRead = true;
    send(0x10);
    EXPECT_TRUE(calls.empty());
}

TEST_F(DeviceControlsOnLink, ActionsAreForwardedAndTransientActionsStopOncePerLeave) {
    // Set up before the pad connects: the link is not connected, which stops once at once.
    auto central = std::make_unique<DeviceSimulator>(clock);
    // The simulator is about to be moved into the link, so this plain pointer is kept to drive it;
    // it is valid only while the link owns the simulator.
    sim = central.get();
    sim->addAdvertiser(SimulatedDevice::dialixPad(test::kPad));
    link = std::make_unique<BLEManager>(std::move(central), *settings, clock, BLEManager::Options{});
    pump();
    auto sink = std::make_shared<FakeSink>();
    controls->attachActions(*link, sink);
    pump();
    EXPECT_EQ(sink->stops, 1);

    link->startScan();
    pump();
    for (const auto& d : link->discoveredDevices())
        if (d.id == test::kPad) link->connect(d);
    // The simulated connection needs time on the fake clock to complete, so the test moves it
    // forward instead of waiting.
    advance(Millis(500));
    ASSERT_EQ(link->connectionState(), BLEConnectionState::connected);
    const int beforeLeave = sink->stops;  // scanning and connecting are leaves of their own

    sim->pressButton(test::kPad, 1, 1);
    // The last argument is the dial's movement, and its sign has to survive: -2 arrives as a delta
    // of -2.
    sim->pressButton(test::kPad, 3, 5, -2);
    pump();
    ASSERT_EQ(sink->events.size(), 2u);
    EXPECT_EQ(sink->events[0].control, DeviceActionControl::buttonB);
    EXPECT_EQ(sink->events[1].control, DeviceActionControl::dialD);
    EXPECT_EQ(sink->events[1].delta, -2);
    // Button and dial events must not stop transient actions by themselves; the count is still the
    // one taken after connecting.
    EXPECT_EQ(sink->stops, beforeLeave);

    link->disconnect();
    advance(Millis(200));
    EXPECT_NE(link->connectionState(), BLEConnectionState::connected);
    // The comparison is exact, so a missing stop and a repeated stop for the same disconnect both
    // fail.
    EXPECT_EQ(sink->stops, beforeLeave + 1);
}

TEST_F(DeviceControlsOnLink, WithoutAControllerNothingIsInstalled) {
    connectPad(5);
    // With a null sink the link's action callback stays empty, so no handler is left that would
    // have to deal with a missing controller.
    controls->attachActions(*link, nullptr);
    EXPECT_FALSE(link->callbacks.onDeviceAction);
    EXPECT_EQ(controls->controller(), nullptr);
}

}  // namespace
}  // namespace kh
