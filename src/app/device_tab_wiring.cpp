/*
 * Builds the tab's model in two steps: first the callbacks for the managers that are present, then
 * the signals that tell the model to read again. The callbacks hold plain manager pointers, so the
 * managers must stay alive as long as the model can call them. The signals mostly carry no values
 * into the model; it fetches the current ones through its callbacks.
 */
#include "app/device_tab_wiring.h"

#include <QObject>

#include "app/voice_composition.h"
#include "base/settings.h"
#include "ui/device/device_tab_model.h"
#include "updates/firmware/tonewand_firmware_updater.h"
#include "voice/capture/audio_capture_manager.h"
#include "voice/manager/voice_input_manager.h"

namespace kh {

std::unique_ptr<DeviceTabModel> makeDeviceTabModel(const DeviceTabManagers& m) {
    DeviceTabParts parts;
    parts.link = m.device;
    parts.settings = m.settings;
    parts.clock = m.clock;
    parts.installer = m.installer;
    // The lambdas below copy this pointer, since `m` is a reference that need not outlive this
    // call.
    SettingsStore* settings = m.settings;

    if (TonewandFirmwareUpdater* firmware = m.firmware) {
        parts.firmware.refresh = [firmware] { firmware->refreshTonewandFirmwareUpdate(); };
        parts.firmware.start = [firmware] { firmware->startTonewandFirmwareUpdate(); };
        parts.firmware.cancel = [firmware] { firmware->cancelTonewandFirmwareUpdate(); };
        parts.firmware.offeredVersion = [firmware]() -> std::optional<AppVersion> {
            // Without a release there is no version to read, so the answer is empty.
            if (!firmware->otaRelease()) return std::nullopt;
            return firmware->otaRelease()->latest;
        };
    }

    // Both come from the same composition, so they are present or absent together.
    AudioCaptureManager* capture = m.voice ? &m.voice->captureManager() : nullptr;
    VoiceInputManager* voice = m.voice ? &m.voice->manager() : nullptr;
    if (capture) {
        parts.pad.inputDevices = [capture] { return capture->inputDevices(); };
        parts.pad.defaultInputId = [capture] { return capture->systemDefaultInputID(); };
        parts.legacy.inputDevices = parts.pad.inputDevices;
        parts.legacy.selectedDeviceId = [capture] { return capture->selectedDeviceID(); };
        parts.legacy.selectDevice = [capture](std::uint32_t id) { capture->selectDevice(id); };
    }
    parts.pad.pushConfig = m.pushConfig;
    if (voice) {
        parts.legacy.voiceState = [voice] { return voice->state(); };
        parts.legacy.voiceConfigured = [voice] { return voice->isConfigured(); };
        parts.legacy.toggleRecording = [voice] {
            voice->toggleRecording(VoiceIntent::asrInject, VoiceTriggerSource::hotkey);
        };
    }
    if (settings) parts.legacy.hotkeyKeyCode = [settings] { return settings->intValue("hotkeyKeyCode", 18); };

    auto model = std::make_unique<DeviceTabModel>(std::move(parts));
    // Ownership goes to the caller, so the lambdas keep a plain pointer. The model is also the
    // context object of each connection, and Qt ends the connections when it is destroyed.
    DeviceTabModel* tab = model.get();
    if (capture) {
        // A changed device list concerns both the preferences and the legacy part, while a changed
        // selection concerns only the legacy part.
        QObject::connect(capture, &AudioCaptureManager::inputDevicesChanged, tab, [tab] {
            tab->preferences()->inputDevicesChanged();
            tab->legacy()->sourcesChanged();
        });
        QObject::connect(capture, &AudioCaptureManager::selectedDeviceIDChanged, tab,
                         [tab] { tab->legacy()->sourcesChanged(); });
    }
    if (voice)
        QObject::connect(voice, &VoiceInputManager::changed, tab, [tab] { tab->legacy()->sourcesChanged(); });
    if (settings)
        QObject::connect(settings, &SettingsStore::changed, tab, [tab](const QString& key) {
            // The signal names the changed key, so other settings cause no refresh here.
            if (key == QLatin1String("hotkeyKeyCode")) tab->legacy()->sourcesChanged();
        });
    return model;
}

}  // namespace kh
