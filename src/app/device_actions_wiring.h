#pragma once
// Builds the controller the device's action events go to: the user's scene modes over the device
// link, the keyboard, the desktop's windows and applications, the focus through Accessibility and
// the media players' now-playing (read on a queue of its own).

#include <functional>
#include <memory>

namespace kh {

class Accessibility;
class BLEManager;
class Clock;
class DeviceActionModeController;
class KeyboardSimulator;
class SceneModeStore;

struct DeviceActionManagers {
    SceneModeStore* sceneModes = nullptr;  // required
    Clock* clock = nullptr;                // required; outlives the controller
    BLEManager* device = nullptr;
    std::function<KeyboardSimulator*()> keyboard;  // asked at each key; null before typing is wired
    Accessibility* accessibility = nullptr;
};

std::shared_ptr<DeviceActionModeController> makeDeviceActions(const DeviceActionManagers& managers);

}  // namespace kh
