/*
 * Loads the settings as both a decoded object and the original text, and saves edited text back.
 * load sorts the file into missing, ok or unusable; topLevel then parses the text into the tree
 * that edits follow, and saveText writes the result.
 */
#include "agents/hooks/claude_settings_file.h"

#include "base/atomic_file.h"
#include "base/json_util.h"
#include "base/owned_file.h"

namespace kh::claudesettings {

Loaded load(const std::filesystem::path& file) {
    using Kind = OwnedFileProblem::Kind;
    Loaded out;
    // Lets a missing file be edited like a loaded one, starting from an empty object.
    out.text = "{}";
    const auto unusable = [&](Kind kind, std::string error) {
        out.state = Loaded::State::unusable;
        out.error = std::move(error);
        OwnedFileProblems::report({file, kind, {}, out.error});
        return out;
    };
    // Comes first, so the file behind such a link is not read here.
    if (const auto target = linkedFileOfAnotherUser(file))
        return unusable(Kind::otherUsers, "links to " + target->string() + ", a file of another user");
    const auto read = readFileReporting(file);
    if (!read.bytes) {
        if (read.failure == ReadResult::Failure::missing) return out;
        return unusable(read.failure == ReadResult::Failure::tooLarge ? Kind::tooLarge : Kind::unreadable,
                        read.error.empty() ? "cannot be read" : read.error);
    }
    auto decoded = json::decodeObject(*read.bytes, read.bytes->size());  // read whole: decode whole
    // Both parsers must accept the bytes, as topLevel later parses the same text with jsontext.
    if (!decoded.value || !jsontext::parse(*read.bytes))
        return unusable(Kind::undecodable, decoded.value ? "cannot be followed" : decoded.error);
    out.state = Loaded::State::ok;
    out.object = std::move(*decoded.value);
    out.text = *read.bytes;
    return out;
}

bool saveText(const std::filesystem::path& file, std::string text, std::string* error) {
    if (text.empty() || text.back() != '\n') text += '\n';
    std::error_code ec;
    // Passing ec keeps this from throwing; the outcome is taken from the write alone.
    std::filesystem::create_directories(file.parent_path(), ec);
    const auto written = writeFileAtomically(file, text, 0600);
    if (!written.ok && error) *error = written.error;
    return written.ok;
}

std::optional<TopLevel> topLevel(const std::string& text) {
    auto root = jsontext::parse(text);
    if (!root || root->kind != jsontext::Node::Kind::object) return std::nullopt;
    return TopLevel{std::move(*root)};
}

}  // namespace kh::claudesettings
