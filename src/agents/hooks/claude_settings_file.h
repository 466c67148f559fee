#pragma once
// Reading and writing the Claude Code user settings file (~/.claude/settings.json) for the
// installers: a file that exists but is not a JSON object is never rewritten. Changes are made to
// the file's text (see json_text_edit.h), so whatever the installers do not own stays exactly as
// the user wrote it, and a file is written only when its text changes. A file that cannot be used
// is left where it is (it is Claude Code's, never moved aside) and reported to OwnedFileProblems;
// so is a link to a file of another user, which is not ours to write.

#include "agents/hooks/json_text_edit.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>

namespace kh::claudesettings {

struct Loaded {
    enum class State { missing, ok, unusable };
    State state = State::missing;
    nlohmann::json object = nlohmann::json::object();  // the settings when ok, else empty
    std::string text;                                  // the file's text when ok; "{}" when missing
    std::string error;                                 // why it is unusable
};

Loaded load(const std::filesystem::path& file);
// Writes the text (a final line break added when missing) atomically.
bool saveText(const std::filesystem::path& file, std::string text, std::string* error = nullptr);

// The top-level object of a loaded text and its last member with `key` (absent when none).
struct TopLevel {
    jsontext::Node root;
    const jsontext::Member* member(const std::string& key) const { return root.lastMember(key); }
};
std::optional<TopLevel> topLevel(const std::string& text);

}  // namespace kh::claudesettings
