#pragma once
// The open and save panels of the scene-mode manager (modal: each call returns when the panel
// closes). The application gives the desktop's dialogs; tests a fake.

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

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

// The folder an open or save panel starts in: the last folder a panel was used in while it still
// exists, else the user's documents folder when it exists, else the home folder.
inline std::filesystem::path sceneDialogFolder(const std::optional<std::filesystem::path>& last,
                                               const std::filesystem::path& documents,
                                               const std::filesystem::path& home) {
    std::error_code error;
    if (last && !last->empty() && std::filesystem::is_directory(*last, error)) return *last;
    if (!documents.empty() && std::filesystem::is_directory(documents, error)) return documents;
    return home;
}

}  // namespace kh
