#pragma once
// Internal: typed reading of Codex JSON lines with simdjson (the rollout tail is re-read on every
// scan, so this path must be fast). The readers follow the rules of codex_approval_input.h.

#include <simdjson.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string_view>

namespace kh::codex_simdjson {

using Object = simdjson::dom::object;
using Element = simdjson::dom::element;

inline Object asObject(Element e) {
    Object obj = e.get_object().value_unsafe();  // copied before the result goes away
    return obj;
}

inline std::optional<Element> element(Object obj, std::string_view key) {
    Element e;
    if (obj.at_key(key).get(e) != simdjson::SUCCESS) return std::nullopt;
    return e;
}

inline std::optional<Object> object(Object obj, std::string_view key) {
    auto e = element(obj, key);
    if (!e || !e->is_object()) return std::nullopt;
    return asObject(*e);
}

// A non-empty string.
inline std::optional<std::string_view> str(Object obj, std::string_view key) {
    auto e = element(obj, key);
    std::string_view s;
    if (!e || e->get_string().get(s) != simdjson::SUCCESS || s.empty()) return std::nullopt;
    return s;
}

// An integer, or a finite floating number within the 64-bit range truncated toward zero.
std::optional<std::int64_t> integer(Object obj, std::string_view key);
// Only a number that is exactly a 64-bit integer (1.0 counts, 1.5 does not).
std::optional<std::int64_t> exactInt(Object obj, std::string_view key);
// The value as nlohmann JSON; values nested deeper than 128 levels become null.
nlohmann::json toJson(Element e);

// A padded copy of a buffer, so that lines inside it can be parsed in place.
class PaddedView {
public:
    explicit PaddedView(std::string_view text) : padded_(text.data(), text.size()) {}
    const char* data() const { return padded_.data(); }

private:
    simdjson::padded_string padded_;
};

class Parser {
public:
    // The calling thread's parser (its buffers are reused from call to call).
    static Parser& threadLocal();
    // Parses a copy of `text`; the object when it is one JSON object.
    std::optional<Object> parseObject(std::string_view text);
    // Parses `len` bytes at `data`, which must be followed by SIMDJSON_PADDING readable bytes.
    // `*error` is SUCCESS when the text is JSON but not an object.
    std::optional<Object> parseObjectPadded(const char* data, std::size_t len, simdjson::error_code* error);

private:
    simdjson::dom::parser parser_;
};

}  // namespace kh::codex_simdjson
