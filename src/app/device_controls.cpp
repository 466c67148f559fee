/*
 * Carries two kinds of device input from the link to the application. A control byte is posted to
 * this object's thread, turned into a decision by a pure function and then carried out through the
 * targets. An action event is posted the same way and given to the controller. This object owns a
 * share of the controller, while the link's callbacks hold only weak references, so a late call
 * after destruction does nothing.
 */
#include "app/device_controls.h"

#include "base/serial_queue.h"
#include "device/link/ble_manager.h"
#include "scenes/actions/device_action_sink.h"

#include <QPointer>

namespace kh {

// Only 0x10 and 0x11 depend on the overlay: 0x10 submits the editor when it is open and is Enter
// when it is closed. The other keys go to the router either way, so 0x12 is Shift+Tab even over an
// open overlay.
DeviceControlDecision decideDeviceControl(std::uint8_t command, bool overlayOpen) {
    auto key = [](ControlKey k, InputSource s) {
        return DeviceControlDecision{DeviceControlAction::routeKey, k, s};
    };
    switch (command) {
        case 0x10:
            if (overlayOpen) return {DeviceControlAction::submitEditor};
            return key(ControlKey::enter, InputSource::bleButtonA);
        case 0x11:
            if (overlayOpen) return {DeviceControlAction::dismissOverlay};
            return key(ControlKey::escape, InputSource::bleButtonB);
        case 0x12:
            return key(ControlKey::shiftTab, InputSource::bleButtonB);
        case 0x13:
            return key(ControlKey::backspace, InputSource::bleButtonB);
        case 0x15:
            return key(ControlKey::up, InputSource::bleButtonA);
        case 0x16:
            return key(ControlKey::down, InputSource::bleButtonA);
        case 0x17:
            return key(ControlKey::left, InputSource::bleButtonA);
        case 0x18:
            return key(ControlKey::right, InputSource::bleButtonA);
        default:
            return {};
    }
}

DeviceControls::DeviceControls(DeviceControlTargets targets, QObject* parent)
    : QObject(parent), targets_(std::move(targets)) {}

// Ends the subscription before the members are destroyed; Qt's own disconnection comes only in the
// QObject destructor, after they are gone.
DeviceControls::~DeviceControls() {
    QObject::disconnect(connectionSubscription_);
}

void DeviceControls::attachCommands(BLEManager& link) {
    QPointer<DeviceControls> self(this);
    link.callbacks.onControlCommand = [self](std::uint8_t command) {
        if (!self) return;
        // The object can be destroyed between posting and running, so the task tests the pointer
        // again.
        postTo(self.data(), [self, command] {
            if (self) self->handleCommand(command);
        });
    };
}

void DeviceControls::handleCommand(std::uint8_t command) {
    // An unset target counts as a closed overlay. Each call asks afresh.
    auto open = [this] { return targets_.overlayOpen && targets_.overlayOpen(); };
    const DeviceControlDecision d = decideDeviceControl(command, open());
    switch (d.action) {
        case DeviceControlAction::none:
            return;
        case DeviceControlAction::routeKey:
            if (targets_.routeControl) targets_.routeControl(d.key, d.source);
            return;
        case DeviceControlAction::submitEditor:
            // Read once more just before acting: a closed overlay gets nothing (and no key).
            if (open() && targets_.submitEditor) targets_.submitEditor();
            return;
        case DeviceControlAction::dismissOverlay:
            if (open() && targets_.restoreFocusAndDismiss) targets_.restoreFocusAndDismiss();
            return;
    }
}

void DeviceControls::attachActions(BLEManager& link, std::shared_ptr<DeviceActionSink> controller) {
    // A null controller also leaves an earlier controller and its subscription in place.
    if (!controller) return;
    controller_ = std::move(controller);
    std::weak_ptr<DeviceActionSink> weak = controller_;
    QPointer<DeviceControls> self(this);
    link.callbacks.onDeviceAction = [self, weak](const DeviceActionEvent& event) {
        if (!self) return;
        postTo(self.data(), [weak, event] {
            if (auto c = weak.lock()) c->handle(event);
        });
    };
    // On a repeated call this drops the old link's signal and forgets its state. Otherwise a new
    // link in the same state would look like a repeat, and the new controller would not be told.
    QObject::disconnect(connectionSubscription_);
    lastState_.reset();
    QPointer<BLEManager> source(&link);
    connectionSubscription_ = connect(&link, &BLEManager::changed, this, [this, source] {
        if (source) connectionStateIs(source->connectionState());
    });
    connectionStateIs(link.connectionState());  // the current value, at once
}

void DeviceControls::connectionStateIs(BLEConnectionState state) {
    // The link's signal can fire without a change of connection state, and such repeats stop here.
    // The first call after a reset passes, because an empty optional equals no state.
    if (lastState_ == state) return;
    lastState_ = state;
    if (state == BLEConnectionState::connected) return;
    std::weak_ptr<DeviceActionSink> weak = controller_;
    // A weak reference lets the posted task lapse if the controller is gone by then.
    postTo(this, [weak] {
        if (auto c = weak.lock()) c->stopTransientActions();
    });
}

}  // namespace kh
