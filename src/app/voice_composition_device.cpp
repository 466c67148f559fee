// The device road's wiring: the voice manager on the device link (Button A's audio and
// push-to-talk through an adapter over BLEManager), the control commands and the scene-mode
// action events.

#include "app/device_controls.h"
#include "app/voice_composition.h"
#include "device/link/ble_manager.h"
#include "routing/input_router.h"
#include "ui/overlay/recording_overlay_controller.h"
#include "voice/manager/device_road_link.h"
#include "voice/manager/voice_input_manager.h"

#include <QPointer>

namespace kh {

namespace {

bool overlayOpen(RecordingOverlayController& overlay) {
    const OverlayPhase phase = overlay.overlayState().phase();
    return phase == OverlayPhase::editing || phase == OverlayPhase::error;
}

}  // namespace

void VoiceComposition::setupBLEAudioHandler(BLEManager* link) {
    if (link) {
        deviceLink_ = makeBleVoiceLink(*link);
        manager_->attachDeviceVoiceLink(deviceLink_.get());
    }
    manager_->setupBLEAudioHandler();
}

void VoiceComposition::setupBLEControlHandler(BLEManager* link) {
    if (!link) return;
    QPointer<VoiceInputManager> manager(manager_.get());
    QPointer<RecordingOverlayController> overlay(overlayController_);
    DeviceControlTargets targets;
    targets.overlayOpen = [manager, overlay] { return manager && overlay && overlayOpen(*overlay); };
    targets.submitEditor = [overlay] {
        if (overlay) overlay->submitEditor();
    };
    targets.restoreFocusAndDismiss = [overlay] {
        if (overlay) overlay->restoreFocusAndDismiss();
    };
    // The router joins later in the wiring; it is looked up when a key comes.
    targets.routeControl = [this](ControlKey key, InputSource source) {
        if (router_) router_->routeControl(key, source);
    };
    if (!deviceControls_) deviceControls_ = std::make_unique<DeviceControls>(std::move(targets));
    deviceControls_->attachCommands(*link);
}

void VoiceComposition::setupDeviceActionHandler(BLEManager* link,
                                                std::shared_ptr<DeviceActionSink> controller) {
    if (!link || !controller) return;
    if (!deviceControls_) deviceControls_ = std::make_unique<DeviceControls>(DeviceControlTargets{});
    deviceControls_->attachActions(*link, std::move(controller));
}

}  // namespace kh
