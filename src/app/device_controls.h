#pragma once
// The device's keys besides push-to-talk: single-byte control commands become control keys for
// the router, or submit or close the overlay while it shows its editor or an error; the pad's
// scene-mode action events go to the device action controller, which is also told to end its
// transient actions whenever the device link leaves the connected state.

#include "device/device_types.h"
#include "routing/routing_types.h"

#include <QMetaObject>
#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace kh {

class BLEManager;
class DeviceActionSink;

enum class DeviceControlAction { none, submitEditor, dismissOverlay, routeKey };

struct DeviceControlDecision {
    DeviceControlAction action = DeviceControlAction::none;
    ControlKey key = ControlKey::enter;
    InputSource source = InputSource::bleButtonA;
    bool operator==(const DeviceControlDecision&) const = default;
};

// What a control byte does, with the overlay open (editor or error shown) or not. 0x14, the
// push-to-talk stop the device link handles itself, and bytes outside the table do nothing.
DeviceControlDecision decideDeviceControl(std::uint8_t command, bool overlayOpen);

struct DeviceControlTargets {
    std::function<bool()> overlayOpen;  // editing or error; false once the voice manager is gone
    std::function<void()> submitEditor;
    std::function<void()> restoreFocusAndDismiss;
    std::function<void(ControlKey key, InputSource source)> routeControl;
};

class DeviceControls : public QObject {
    Q_OBJECT
public:
    explicit DeviceControls(DeviceControlTargets targets, QObject* parent = nullptr);
    ~DeviceControls() override;

    // Sets the link's control-command callback (each byte handled on a later main-thread turn).
    void attachCommands(BLEManager& link);
    // Forwards the link's action events to `controller` (owned here) and observes the link's
    // connection state; without a controller nothing is installed.
    void attachActions(BLEManager& link, std::shared_ptr<DeviceActionSink> controller);
    DeviceActionSink* controller() const { return controller_.get(); }

    // One command, now (the posted task's work).
    void handleCommand(std::uint8_t command);

private:
    void connectionStateIs(BLEConnectionState state);

    DeviceControlTargets targets_;
    std::shared_ptr<DeviceActionSink> controller_;
    std::optional<BLEConnectionState> lastState_;
    QMetaObject::Connection connectionSubscription_;
};

}  // namespace kh
