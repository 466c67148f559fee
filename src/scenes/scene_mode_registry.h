#pragma once
// Which scene mode the device shows: the preferred one for the application in front, and the next
// one when the user cycles. Pure functions over the list the caller gives.

#include <optional>
#include <string>
#include <vector>

#include "scenes/scene_mode.h"

namespace kh::SceneModeRegistry {

// Enabled modes sorted by `order` (stable).
std::vector<SceneModeDefinition> cycleOrder(const std::vector<SceneModeDefinition>& modes);

// The first mode (in cycle order) binding the frontmost application, compared trimmed and
// ignoring letter case (Unicode case folding); else the custom-one mode; else the first mode.
// None when none is enabled.
std::optional<SceneModeDefinition> preferredMode(const std::optional<std::string>& frontmostBundleIdentifier,
                                                 bool isActive,
                                                 const std::vector<SceneModeDefinition>& modes);

// The mode after `after` in cycle order (wrapping); the first when `after` is absent or unknown.
std::optional<SceneModeDefinition> nextMode(const std::optional<std::string>& after,
                                            const std::vector<SceneModeDefinition>& modes);

}  // namespace kh::SceneModeRegistry
