#include "base/json_util.h"

#include <limits>

namespace kh::json {

namespace {

// "[json.exception.parse_error.101] parse error at line 1, column 4: syntax error while parsing
// value - invalid literal; last read: 'tru'" -> "syntax error while parsing value - invalid literal".
// Everything from the first quote on is dropped, so no input text survives.
std::string errorKind(std::string_view what) {
    if (what.substr(0, 1) == "[") {
        const auto close = what.find("] ");
        if (close != std::string_view::npos) what.remove_prefix(close + 2);
    }
    if (const auto colon = what.find(": ");
        what.substr(0, 15) == "parse error at " && colon != std::string_view::npos)
        what.remove_prefix(colon + 2);
    what = what.substr(0, what.find_first_of(";'"));
    while (!what.empty() && (what.back() == ' ' || what.back() == ':'))
        what.remove_suffix(1);
    return what.empty() ? std::string("invalid JSON") : std::string(what);
}

// Builds the value like nlohmann's own DOM builder, and additionally bounds the nesting depth and
// keeps the parser's error text.
class BoundedSax {
public:
    BoundedSax(Json& root, std::size_t maxDepth) : dom_(root, false), maxDepth_(maxDepth) {}

    bool null() { return dom_.null(); }
    bool boolean(bool v) { return dom_.boolean(v); }
    bool number_integer(Json::number_integer_t v) { return dom_.number_integer(v); }
    bool number_unsigned(Json::number_unsigned_t v) { return dom_.number_unsigned(v); }
    bool number_float(Json::number_float_t v, const Json::string_t& s) { return dom_.number_float(v, s); }
    bool string(Json::string_t& v) { return dom_.string(v); }
    bool binary(Json::binary_t& v) { return dom_.binary(v); }
    bool start_object(std::size_t n) { return enter() && dom_.start_object(n); }
    bool key(Json::string_t& v) { return dom_.key(v); }
    bool end_object() {
        --depth_;
        return dom_.end_object();
    }
    bool start_array(std::size_t n) { return enter() && dom_.start_array(n); }
    bool end_array() {
        --depth_;
        return dom_.end_array();
    }
    // The parser's own text quotes the input it stopped at ("last read: '...'"), and the input may
    // be a secret or megabytes long: keep only the kind of error and the byte position.
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
        error_ = errorKind(ex.what()) + " at byte " + std::to_string(position);
        return false;
    }
    const std::string& error() const { return error_; }

private:
    bool enter() {
        if (++depth_ > maxDepth_) {
            error_ = "nested too deeply";
            return false;
        }
        return true;
    }
    nlohmann::detail::json_sax_dom_parser<Json> dom_;
    std::size_t maxDepth_;
    std::size_t depth_ = 0;
    std::string error_;
};

}  // namespace

DecodeResult decode(std::string_view text, std::size_t maxBytes, std::size_t maxDepth) {
    DecodeResult r;
    if (text.size() > maxBytes) {
        r.error = "input too large (" + std::to_string(text.size()) + " bytes)";
        return r;
    }
    // The parser takes a NUL byte for the end of the input; valid JSON text never holds a raw one.
    if (text.find('\0') != std::string_view::npos) {
        r.error = "NUL byte in input";
        return r;
    }
    Json root;
    BoundedSax sax(root, maxDepth);
    bool ok = Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json,
                              /*strict=*/true, /*ignore_comments=*/false);
    if (!ok || root.is_discarded()) {
        r.error = sax.error().empty() ? std::string("invalid JSON") : sax.error();
        return r;
    }
    r.value = std::move(root);
    return r;
}

DecodeResult decodeObject(std::string_view text, std::size_t maxBytes, std::size_t maxDepth) {
    DecodeResult r = decode(text, maxBytes, maxDepth);
    if (r.value && !r.value->is_object()) {
        r.value.reset();
        r.error = "top level is not an object";
    }
    return r;
}

namespace {
const Json* field(const Json& obj, std::string_view key) {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}
}  // namespace

std::optional<std::string> getString(const Json& obj, std::string_view key) {
    const Json* v = field(obj, key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

std::optional<bool> getBool(const Json& obj, std::string_view key) {
    const Json* v = field(obj, key);
    if (!v || !v->is_boolean()) return std::nullopt;
    return v->get<bool>();
}

std::optional<std::int64_t> getInt(const Json& obj, std::string_view key) {
    const Json* v = field(obj, key);
    if (!v) return std::nullopt;
    if (v->is_number_unsigned()) {
        auto u = v->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (v->is_number_integer()) return v->get<std::int64_t>();
    return std::nullopt;
}

std::optional<double> getNumber(const Json& obj, std::string_view key) {
    const Json* v = field(obj, key);
    if (!v || !v->is_number()) return std::nullopt;
    return v->get<double>();
}

const Json* getObject(const Json& obj, std::string_view key) {
    const Json* v = field(obj, key);
    return v && v->is_object() ? v : nullptr;
}

const Json* getArray(const Json& obj, std::string_view key) {
    const Json* v = field(obj, key);
    return v && v->is_array() ? v : nullptr;
}

namespace {
bool holdsDiscarded(const Json& value) {
    if (value.is_discarded()) return true;
    if (value.is_structured())
        for (const auto& item : value)
            if (holdsDiscarded(item)) return true;
    return false;
}
}  // namespace

std::optional<std::string> encode(const Json& value, int indent) {
    // A discarded value (what a failed non-throwing parse returns) would be written as the text
    // "<discarded>", which is not JSON.
    if (holdsDiscarded(value)) return std::nullopt;
    try {
        return value.dump(indent, ' ', false, Json::error_handler_t::replace);
    } catch (...) {
        return std::nullopt;
    }
}

std::string dump(const Json& value, int indent) {
    return encode(value, indent).value_or(std::string());
}

}  // namespace kh::json
