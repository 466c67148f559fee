#pragma once
// Showing a folder in the desktop's file manager. Only folders: nothing handed to this port is
// ever opened, run or unpacked by it.

#include <filesystem>
#include <memory>

namespace kh {

class FileManager {
public:
    virtual ~FileManager() = default;
    // Opens `folder` (an existing directory, not a link) in the file manager; false when it is no
    // such folder or nothing took it.
    virtual bool revealFolder(const std::filesystem::path& folder) = 0;
};

std::unique_ptr<FileManager> makeFileManager();  // linux/ adapter (xdg-open)

}  // namespace kh
