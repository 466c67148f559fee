#pragma once
// What the import preview lists for a decoded scene file: each user mode (built-in modes are
// skipped) with its title in the device language, its applications, the count of valid actions,
// every configured input with the label derived from its stored action, and the applications the
// import will not bind because a mode already holds them (imports never move existing bindings).

#include "scenes/scene_mode.h"

#include <string>
#include <vector>

namespace kh {

struct SceneImportPreviewRow {
    std::string id;
    std::string title;
    std::string applications;              // names joined with " · ", or "未绑定 App"
    int actionCount = 0;                   // entries whose action is valid ("none" included)
    std::vector<std::string> inputs;       // "B 单击: Ctrl+Shift+K", in input order
    std::vector<std::string> droppedApps;  // names of bindings that stay where they are
};

std::vector<SceneImportPreviewRow> sceneImportPreview(const SceneModeDocument& document,
                                                      const std::vector<SceneModeDefinition>& existing,
                                                      DeviceDisplayLanguage language);

}  // namespace kh
