#pragma once
// Hands the device tab's view model the managers it reads and acts on: the device link, the
// stick's firmware update, the pass-through installer, the voice manager with its microphone
// capture, and the device configuration push. Every change those managers announce reaches it.

#include <functional>
#include <memory>

namespace kh {

class BLEManager;
class Clock;
class DeviceTabModel;
class MoorptyAliasInstaller;
class SettingsStore;
class TonewandFirmwareUpdater;
class VoiceComposition;

struct DeviceTabManagers {
    Clock* clock = nullptr;
    SettingsStore* settings = nullptr;
    BLEManager* device = nullptr;
    TonewandFirmwareUpdater* firmware = nullptr;
    MoorptyAliasInstaller* installer = nullptr;
    VoiceComposition* voice = nullptr;
    std::function<void()> pushConfig;  // the device configuration push
};

// Any manager may be null: its part of the tab then shows nothing and does nothing.
std::unique_ptr<DeviceTabModel> makeDeviceTabModel(const DeviceTabManagers& managers);

}  // namespace kh
