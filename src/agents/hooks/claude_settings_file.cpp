#include "agents/hooks/claude_settings_file.h"

#include "base/atomic_file.h"
#include "base/json_util.h"

namespace kh::claudesettings {

Loaded load(const std::filesystem::path& file) {
    Loaded out;
    const auto read = readFileReporting(file);
    if (!read.bytes) {
        if (read.failure == ReadResult::Failure::missing) return out;
        out.state = Loaded::State::unusable;
        out.error = read.error.empty() ? "cannot be read" : read.error;
        return out;
    }
    auto decoded = json::decodeObject(*read.bytes);
    if (!decoded.value) {
        out.state = Loaded::State::unusable;
        out.error = decoded.error;
        return out;
    }
    out.state = Loaded::State::ok;
    out.object = std::move(*decoded.value);
    return out;
}

bool save(const std::filesystem::path& file, const nlohmann::json& object, std::string* error) {
    auto text = json::encode(object, 2);
    if (!text) {
        if (error) *error = "cannot be encoded";
        return false;
    }
    *text += '\n';
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    const auto written = writeFileAtomically(file, *text, 0600);
    if (!written.ok && error) *error = written.error;
    return written.ok;
}

}  // namespace kh::claudesettings
