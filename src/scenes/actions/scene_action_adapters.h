#pragma once
// The controller's ports over the real components: the device link (BLEManager) and the keyboard
// simulator.

#include <functional>
#include <memory>

#include "scenes/actions/scene_action_ports.h"

namespace kh {

class BLEManager;
class KeyboardSimulator;

// Frames go through the link's send operations (with their guards); once the link is destroyed
// the adapter reports it as absent.
std::unique_ptr<SceneDeviceLink> makeBleSceneDeviceLink(BLEManager& link);
// The keyboard is looked up at each use (it may be made later, and nothing is posted without one).
std::unique_ptr<SceneKeyOutput> makeKeyboardSceneKeys(std::function<KeyboardSimulator*()> keyboard);

}  // namespace kh
