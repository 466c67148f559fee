#pragma once
// The open and save panels of the scene-mode manager (modal: each call returns when the panel
// closes). The application gives the desktop's dialogs; tests a fake.

#include <filesystem>
#include <optional>
#include <string>

namespace kh {

class SceneFilePicker {
public:
    virtual ~SceneFilePicker() = default;
    // A JSON file to import; absent when cancelled.
    virtual std::optional<std::filesystem::path> chooseImportFile(const std::string& title) = 0;
    // Where to write an export, proposing `fileName`; absent when cancelled.
    virtual std::optional<std::filesystem::path> chooseExportFile(const std::string& title,
                                                                  const std::string& fileName) = 0;
};

}  // namespace kh
