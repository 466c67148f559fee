// The file manager through xdg-open, started as an argv vector in a session of its own (so it
// outlives our process group) with only the folder's absolute path as its argument. The path is
// checked to be a real directory first, so a file put at its name is never handed to a handler.

#include "base/process_runner.h"
#include "platform/file_manager.h"

#include <chrono>
#include <system_error>

namespace kh {
namespace {

class XdgFileManager final : public FileManager {
public:
    bool revealFolder(const std::filesystem::path& folder) override {
        if (!folder.is_absolute()) return false;
        std::error_code ec;
        if (!std::filesystem::is_directory(std::filesystem::symlink_status(folder, ec))) return false;
        if (!findExecutable("xdg-open")) return false;
        ProcessOptions o;
        o.timeout = std::chrono::seconds(5);
        return runProcess({"setsid", "-f", "xdg-open", folder.string()}, o).ok();
    }
};

}  // namespace

std::unique_ptr<FileManager> makeFileManager() {
    return std::make_unique<XdgFileManager>();
}

}  // namespace kh
