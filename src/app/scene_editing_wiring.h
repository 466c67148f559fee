#pragma once
// Builds the view model of the device tab's scene-mode panel over the application's scene-mode
// store, device link and clipboard: the manager it opens reads and writes files through the
// desktop's file dialogs and offers the installed applications (XDG desktop entries). The device
// tab shows it when its model's `sceneSection` is set to the result.

#include <QObject>

namespace kh {

class BLEManager;
class Clipboard;
class SceneBindingSectionModel;
class SceneModeStore;

// `device` may be null (no hint then). The result is owned by `parent`.
SceneBindingSectionModel* makeSceneBindingSection(SceneModeStore& store, BLEManager* device,
                                                  Clipboard& clipboard, QObject* parent);

}  // namespace kh
