/*
 * Reads JSON text into a tree of byte offsets and turns each edit into a splice of that text, so
 * the bytes outside the edited span are copied as they stood. Reader builds the tree by recursive
 * descent; the editing functions work out the span and its new text, taking the indentation from
 * the document itself, and splice() joins the pieces. An edit returns a new string and leaves the
 * tree as it was. The offsets therefore fit only the text that was parsed: a node must be passed
 * with that same text, and the result parsed again before the next edit.
 */
#include "agents/hooks/json_text_edit.h"

#include "base/json_util.h"

namespace kh::jsontext {

namespace {

// Each level of nesting is a recursive call of value() and takes stack, hence a limit. The
// outermost value has depth 0, so one at depth 512 is still read and one at 513 makes the whole
// parse fail.
constexpr std::size_t kMaxDepth = 512;

// Good for one document() call: i_ only moves forward, and a failure at any level is handed up as
// nullopt, so no partial tree comes out. Structure is checked only as far as the spans need it; a
// misspelt scalar such as tru passes, so validity has to be settled beforehand.
class Reader {
public:
    explicit Reader(std::string_view text) : t_(text) {}

    std::optional<Node> document() {
        skipSpace();
        auto node = value(0);
        if (!node) return std::nullopt;
        skipSpace();
        // Only white space may follow the top value: {} x gives no tree.
        if (i_ != t_.size()) return std::nullopt;
        return node;
    }

private:
    void skipSpace() {
        while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t' || t_[i_] == '\n' || t_[i_] == '\r'))
            ++i_;
    }

    // A string token; its end (after the closing quote), or none.
    std::optional<std::size_t> stringEnd(std::size_t at) const {
        if (at >= t_.size() || t_[at] != '"') return std::nullopt;
        for (std::size_t k = at + 1; k < t_.size(); ++k) {
            if (t_[k] == '\\') {
                ++k;
            } else if (t_[k] == '"') {
                return k + 1;
            }
        }
        return std::nullopt;
    }

    // Reads the value that starts at i_ and leaves i_ one past its end. Callers skip white space
    // first, because begin is taken from i_ as it stands.
    std::optional<Node> value(std::size_t depth) {
        if (depth > kMaxDepth || i_ >= t_.size()) return std::nullopt;
        Node node;
        node.begin = i_;
        const char c = t_[i_];
        if (c == '{') {
            node.kind = Node::Kind::object;
            ++i_;
            skipSpace();
            if (i_ < t_.size() && t_[i_] == '}') {
                // The end is exclusive, so i_ steps past the bracket first: {} at offset 5 gets
                // begin 5 and end 7.
                node.end = ++i_;
                return node;
            }
            for (;;) {
                skipSpace();
                const auto keyEnd = stringEnd(i_);
                if (!keyEnd) return std::nullopt;
                Member m;
                m.begin = i_;
                const auto key = json::decode(t_.substr(i_, *keyEnd - i_));
                if (!key.value || !key.value->is_string()) return std::nullopt;
                m.key = key.value->get<std::string>();
                i_ = *keyEnd;
                skipSpace();
                if (i_ >= t_.size() || t_[i_] != ':') return std::nullopt;
                ++i_;
                skipSpace();
                auto v = value(depth + 1);
                if (!v) return std::nullopt;
                // Node is still incomplete where Member is declared, so the value sits in a
                // vector. This single push is what lets other code call value.front() without a
                // check.
                m.value.push_back(std::move(*v));
                node.members.push_back(std::move(m));
                skipSpace();
                // After a comma the loop demands another key, so {"a":1,} fails in stringEnd().
                if (i_ < t_.size() && t_[i_] == ',') {
                    ++i_;
                    continue;
                }
                if (i_ < t_.size() && t_[i_] == '}') {
                    node.end = ++i_;
                    return node;
                }
                return std::nullopt;
            }
        }
        if (c == '[') {
            node.kind = Node::Kind::array;
            ++i_;
            skipSpace();
            if (i_ < t_.size() && t_[i_] == ']') {
                node.end = ++i_;
                return node;
            }
            for (;;) {
                skipSpace();
                auto v = value(depth + 1);
                if (!v) return std::nullopt;
                node.elements.push_back(std::move(*v));
                skipSpace();
                if (i_ < t_.size() && t_[i_] == ',') {
                    ++i_;
                    continue;
                }
                if (i_ < t_.size() && t_[i_] == ']') {
                    node.end = ++i_;
                    return node;
                }
                return std::nullopt;
            }
        }
        if (c == '"') {
            // Only the span of a string value is kept; its escapes are neither decoded nor
            // checked.
            const auto e = stringEnd(i_);
            if (!e) return std::nullopt;
            node.end = i_ = *e;
            return node;
        }
        // A number, true, false or null: up to the next delimiter.
        while (i_ < t_.size() && std::string_view(",]} \t\r\n").find(t_[i_]) == std::string_view::npos)
            ++i_;
        // Nothing was consumed, so a delimiter stood where a value was due. This refuses [1,] and
        // {"a":}.
        if (i_ == node.begin) return std::nullopt;
        node.end = i_;
        return node;
    }

    // A view, so the text must outlive the reader. The nodes hold offsets and their own key
    // strings and do not point into it.
    std::string_view t_;
    std::size_t i_ = 0;
};

// The white space at the start of the line that holds `pos`.
std::string lineIndent(std::string_view text, std::size_t pos) {
    // The search starts one before pos, so a line break at pos itself is not taken for the start
    // of its line.
    const auto lineStart = text.rfind('\n', pos == 0 ? 0 : pos - 1);
    std::size_t k = lineStart == std::string_view::npos ? 0 : lineStart + 1;
    std::string out;
    while (k < pos && (text[k] == ' ' || text[k] == '\t'))
        out += text[k++];
    return out;
}

// Callers ask about the stretch from a container's opening bracket to its first item. A container
// whose first item follows on the bracket's line thus counts as written on one line, even if a
// break comes later.
bool multiline(std::string_view text, std::size_t from, std::size_t to) {
    return text.substr(from, to - from).find('\n') != std::string_view::npos;
}

// The document's indentation step: the white space that starts its first indented line when it
// is all spaces or all tabs, else (and for a document on one line) two spaces.
std::string indentUnit(std::string_view text) {
    for (std::size_t nl = text.find('\n'); nl != std::string_view::npos; nl = text.find('\n', nl + 1)) {
        std::size_t k = nl + 1;
        while (k < text.size() && (text[k] == ' ' || text[k] == '\t'))
            ++k;
        // Unindented and blank lines say nothing about the step. Past this check lead has at least
        // one character, so front() is valid.
        if (k == nl + 1 || k >= text.size() || text[k] == '\n' || text[k] == '\r') continue;
        const auto lead = text.substr(nl + 1, k - nl - 1);
        if (lead.find_first_not_of(lead.front()) == std::string_view::npos) return std::string(lead);
        break;
    }
    return "  ";
}

// The value pretty-printed, one `unit` a level, with every line after the first indented by
// `indent`, so it sits at the place it is written to.
std::string rendered(const nlohmann::json& value, const std::string& indent, const std::string& unit) {
    // The dump indents by two spaces a level, and each leading pair is then swapped for one unit.
    // With indent and unit both a tab, the member line of {"a": 1} starts with two tabs and the
    // closing brace with one. Line breaks inside strings are escaped in JSON, so a raw one here
    // marks a new line of output.
    const std::string text = json::dump(value, 2);
    std::string out;
    bool lineStart = false;
    std::size_t spaces = 0;
    for (const char c : text) {
        if (lineStart && c == ' ') {
            ++spaces;
            continue;
        }
        if (lineStart) {
            for (std::size_t k = 0; k < spaces / 2; ++k)
                out += unit;
            lineStart = false;
        }
        out += c;
        if (c == '\n') {
            out += indent;
            lineStart = true;
            spaces = 0;
        }
    }
    return out;
}

// Puts the new text in place of [from, to); equal offsets make it a plain insertion. Needs from <=
// to <= text.size().
std::string splice(std::string_view text, std::size_t from, std::size_t to, std::string_view with) {
    std::string out;
    out.reserve(text.size() - (to - from) + with.size());
    out.append(text.substr(0, from));
    out.append(with);
    out.append(text.substr(to));
    return out;
}

// Indentation of the items of a container: that of its first item when the items are on lines
// of their own, else the container's line indentation plus one step.
std::string itemIndent(std::string_view text, const Node& container, std::size_t firstItem) {
    if (multiline(text, container.begin, firstItem)) return lineIndent(text, firstItem);
    return lineIndent(text, container.begin) + indentUnit(text);
}

// Adds items (already rendered for `indent`) at the end of a container.
std::string appendItems(std::string_view text, const Node& container, std::size_t firstItemBegin,
                        std::size_t lastItemEnd, bool empty, const std::vector<std::string>& items,
                        const std::string& indent) {
    const std::size_t close = container.end - 1;
    // An empty container is rebuilt from its two brackets, so white space between them is dropped
    // and the closing bracket goes on a line of its own.
    if (empty) {
        std::string body(1, text[container.begin]);
        for (std::size_t k = 0; k < items.size(); ++k)
            body += (k ? ",\n" : "\n") + indent + items[k];
        body += "\n" + lineIndent(text, container.begin) + text[close];
        return splice(text, container.begin, container.end, body);
    }
    const bool lines = multiline(text, container.begin, firstItemBegin);
    std::string added;
    for (const auto& item : items)
        added += (lines ? ",\n" + indent : std::string(", ")) + item;
    // Inserting right after the last item keeps whatever stands before the closing bracket: [1, 2
    // ] with 3 added at offset 5 becomes [1, 2, 3 ].
    return splice(text, lastItemEnd, lastItemEnd, added);
}

// Takes out one item together with one comma; index must be below spans.size(). In [1, 2, 3] the
// spans are (1,2), (4,5) and (7,8): index 1 cuts [4,7) and leaves [1, 3], index 2 cuts [5,8) and
// leaves [1, 2].
template <typename Span>
std::string removeItem(std::string_view text, const Node& container, const std::vector<Span>& spans,
                       std::size_t index) {
    if (spans.size() == 1)
        return splice(text, container.begin, container.end,
                      std::string(1, text[container.begin]) + text[container.end - 1]);
    if (index + 1 < spans.size()) return splice(text, spans[index].first, spans[index + 1].first, "");
    // The last item has no comma after it, so the cut begins at the end of the item before. A lone
    // item has returned above, so index - 1 is valid here.
    return splice(text, spans[index - 1].second, spans[index].second, "");
}

}  // namespace

// Gives null when no member has the key. The pointer leads into this node's own list, so it holds
// only while the node lives and its members are unchanged.
const Member* Node::lastMember(std::string_view key) const {
    for (auto it = members.rbegin(); it != members.rend(); ++it)
        if (it->key == key) return &*it;
    return nullptr;
}

// Empty or blank text gives nullopt, not an empty node.
std::optional<Node> parse(std::string_view text) {
    return Reader(text).document();
}

// Further lines of the new value are indented like the line the old value starts on, whatever its
// column, so a closing bracket lines up with the key on that line.
std::string replaceValue(std::string_view text, const Node& node, const nlohmann::json& value) {
    return splice(text, node.begin, node.end,
                  rendered(value, lineIndent(text, node.begin), indentUnit(text)));
}

// Items are written on lines of their own, in the document's indentation, into an empty container
// or one whose items are on lines of their own; into a container on one line, on that line.
std::string appendMember(std::string_view text, const Node& object, const std::string& key,
                         const nlohmann::json& value) {
    // The key is not looked up first: adding one that exists makes a second member, which
    // lastMember() then finds.
    const bool empty = object.members.empty();
    const bool lines = empty || multiline(text, object.begin, object.members.front().begin);
    const std::string unit = indentUnit(text);
    const std::string indent = empty ? lineIndent(text, object.begin) + unit
                                     : itemIndent(text, object, object.members.front().begin);
    // Dumping the key as JSON adds its quotes and escapes: a"b is written as "a\"b".
    const std::string item =
        json::dump(nlohmann::json(key)) + ": " + (lines ? rendered(value, indent, unit) : json::dump(value));
    return appendItems(text, object, empty ? 0 : object.members.front().begin,
                       empty ? 0 : object.members.back().value.front().end, empty, {item}, indent);
}

// All values go in with one splice, since the node's offsets no longer fit once the text has
// changed.
std::string appendElements(std::string_view text, const Node& array,
                           const std::vector<nlohmann::json>& values) {
    const bool empty = array.elements.empty();
    const bool lines = empty || multiline(text, array.begin, array.elements.front().begin);
    const std::string unit = indentUnit(text);
    const std::string indent =
        empty ? lineIndent(text, array.begin) + unit : itemIndent(text, array, array.elements.front().begin);
    std::vector<std::string> items;
    for (const auto& v : values)
        items.push_back(lines ? rendered(v, indent, unit) : json::dump(v));
    return appendItems(text, array, empty ? 0 : array.elements.front().begin,
                       empty ? 0 : array.elements.back().end, empty, items, indent);
}

// Goes by index and not by key, so one of several members with the same key can be removed. A span
// runs from the key's opening quote to the end of the value.
std::string removeMember(std::string_view text, const Node& object, std::size_t index) {
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    for (const auto& m : object.members)
        spans.emplace_back(m.begin, m.value.front().end);
    return removeItem(text, object, spans, index);
}

std::string removeElement(std::string_view text, const Node& array, std::size_t index) {
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    for (const auto& e : array.elements)
        spans.emplace_back(e.begin, e.end);
    return removeItem(text, array, spans, index);
}

}  // namespace kh::jsontext
