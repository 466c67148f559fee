#pragma once
// Edits of a JSON document's text that leave everything else as it was written: numbers keep
// their digits, members their order, duplicate keys stay, white space and line breaks outside the
// edit are untouched. The document is read into a tree of spans (where each value, member and
// element starts and ends); an edit replaces one span. Callers validate the text first (strict
// decoding); a text this reader cannot follow gives no tree.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kh::jsontext {

struct Node;

struct Member {
    std::string key;          // decoded
    std::size_t begin = 0;    // the key's opening quote
    std::vector<Node> value;  // exactly one
};

struct Node {
    enum class Kind { object, array, scalar };
    Kind kind = Kind::scalar;
    std::size_t begin = 0, end = 0;  // the value's text: [begin, end)
    std::vector<Member> members;     // object
    std::vector<Node> elements;      // array

    const Node& valueOf(const Member& m) const { return m.value.front(); }
    // The last member with this key (what a JSON reader that lets later keys win sees).
    const Member* lastMember(std::string_view key) const;
};

std::optional<Node> parse(std::string_view text);

// Replaces one value with `value`, written in the indentation of its place.
std::string replaceValue(std::string_view text, const Node& node, const nlohmann::json& value);
// Adds a member at the end of an object. Added items go on lines of their own, one indentation
// step of the document's own a level, into an empty container or one whose items are on lines of
// their own; into a container written on one line, on that line.
std::string appendMember(std::string_view text, const Node& object, const std::string& key,
                         const nlohmann::json& value);
// Adds elements at the end of an array.
std::string appendElements(std::string_view text, const Node& array,
                           const std::vector<nlohmann::json>& values);
// Removes the object's member at `index`, with its separating comma.
std::string removeMember(std::string_view text, const Node& object, std::size_t index);
// Removes the array's element at `index`, with its separating comma.
std::string removeElement(std::string_view text, const Node& array, std::size_t index);

}  // namespace kh::jsontext
