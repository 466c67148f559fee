#pragma once
// File-manager double: records every folder it is asked to show.

#include <filesystem>
#include <vector>

#include "platform/file_manager.h"

namespace kh {

class FakeFileManager final : public FileManager {
public:
    bool accepts = true;
    std::vector<std::filesystem::path> revealed;

    bool revealFolder(const std::filesystem::path& folder) override {
        revealed.push_back(folder);
        return accepts;
    }
};

}  // namespace kh
