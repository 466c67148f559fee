#pragma once
// Reading and writing the Claude Code user settings file (~/.claude/settings.json) for the
// installers: a file that exists but is not a JSON object is never rewritten.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>

namespace kh::claudesettings {

struct Loaded {
    enum class State { missing, ok, unusable };
    State state = State::missing;
    nlohmann::json object = nlohmann::json::object();  // the settings when ok, else empty
    std::string error;                                 // why it is unusable
};

Loaded load(const std::filesystem::path& file);
// Pretty-printed (two spaces), keys sorted at every level, a final line break; written atomically.
bool save(const std::filesystem::path& file, const nlohmann::json& object, std::string* error = nullptr);

}  // namespace kh::claudesettings
