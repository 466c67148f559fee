#pragma once
// The names the scene views show for the scene inputs and the device actions, the actions the
// editor offers, the one normalised title every rule counts, and the instruction text for an AI.

#include "scenes/scene_mode.h"

#include <string>
#include <string_view>
#include <vector>

namespace kh {

std::string sceneInputName(SceneModeInput input);
std::string semanticActionName(DeviceSemanticAction action);
// The nineteen actions from `up` to `previousTrack` (the five navigation actions are the device's own).
const std::vector<DeviceSemanticAction>& offeredSemanticActions();

// What an action does, as a row of the editor or the import preview shows it: "无动作", the named
// action, the shortcut's label from its key code and bits, or the application's identifier.
std::string actionSummary(const SceneModeAction& action);

// The title as the device and every check see it: trimmed of white space and line breaks.
std::string normalizedTitle(std::string_view typed);

// The self-contained instruction for any AI chat: 16 lines (more when the request spans several),
// English, no final line feed.
std::string sceneModeInstruction(std::string_view request);

}  // namespace kh
