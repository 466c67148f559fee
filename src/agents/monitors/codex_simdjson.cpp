/*
 * Reads typed values out of JSON parsed by simdjson and turns whole values into nlohmann JSON. A
 * Parser yields the root object; integer, exactInt and the inline readers of the header then look
 * up its fields by key, while toJson hands a value to the recursive convert. Objects, elements and
 * string views point into the parser that made them and hold only until it parses again. As
 * threadLocal gives one parser per thread, a caller must finish with one line before parsing the
 * next.
 */
#include "agents/monitors/codex_simdjson.h"

#include <cmath>
#include <limits>

namespace kh::codex_simdjson {
namespace {

constexpr int kMaxDepth = 128;

// The upper bound is exclusive because 2^63 is a double but one above the largest int64, while
// -2^63 is itself an int64. Casting a double outside this range would be undefined behaviour.
bool inInt64Range(double d) {
    return std::isfinite(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0;
}

nlohmann::json convert(Element e, int depth) {
    switch (e.type()) {
        case simdjson::dom::element_type::ARRAY: {
            // The root has depth 0, so containers at depths 0 to 127 are kept and one at depth 128
            // becomes null. This bounds the recursion; a plain value at depth 128 is still
            // converted.
            if (depth >= kMaxDepth) return nullptr;
            nlohmann::json out = nlohmann::json::array();
            const simdjson::dom::array array =
                e.get_array().value_unsafe();  // a copy: the result is a temporary
            for (Element child : array)
                out.push_back(convert(child, depth + 1));
            return out;
        }
        case simdjson::dom::element_type::OBJECT: {
            if (depth >= kMaxDepth) return nullptr;
            nlohmann::json out = nlohmann::json::object();
            const Object object = e.get_object().value_unsafe();
            for (auto field : object) {
                const std::string key(field.key);
                // For {"a":1,"a":2} this keeps 1, the same value at_key finds in the header's
                // readers.
                if (!out.contains(key)) out[key] = convert(field.value, depth + 1);  // first of duplicates
            }
            return out;
        }
        case simdjson::dom::element_type::INT64:
            return e.get_int64().value_unsafe();
        case simdjson::dom::element_type::UINT64:
            return e.get_uint64().value_unsafe();
        case simdjson::dom::element_type::DOUBLE:
            return e.get_double().value_unsafe();
        case simdjson::dom::element_type::STRING:
            return std::string(e.get_string().value_unsafe());
        case simdjson::dom::element_type::BOOL:
            return e.get_bool().value_unsafe();
        case simdjson::dom::element_type::NULL_VALUE:
            return nullptr;
    }
    return nullptr;
}

}  // namespace

std::optional<std::int64_t> integer(Object obj, std::string_view key) {
    auto e = element(obj, key);
    if (!e) return std::nullopt;
    switch (e->type()) {
        case simdjson::dom::element_type::INT64:
            return e->get_int64().value_unsafe();
        case simdjson::dom::element_type::DOUBLE: {
            const double d = e->get_double().value_unsafe();
            if (!inInt64Range(d)) return std::nullopt;
            // The cast drops the fraction: 1.9 gives 1 and -1.9 gives -1.
            return static_cast<std::int64_t>(d);
        }
        default:
            return std::nullopt;  // above the 64-bit range (UINT64), or not a number
    }
}

std::optional<std::int64_t> exactInt(Object obj, std::string_view key) {
    auto e = element(obj, key);
    if (!e) return std::nullopt;
    if (e->type() == simdjson::dom::element_type::INT64) return e->get_int64().value_unsafe();
    if (e->type() == simdjson::dom::element_type::DOUBLE) {
        const double d = e->get_double().value_unsafe();
        if (!inInt64Range(d) || std::trunc(d) != d) return std::nullopt;
        return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

nlohmann::json toJson(Element e) {
    return convert(e, 0);
}

Parser& Parser::threadLocal() {
    thread_local Parser parser;
    return parser;
}

std::optional<Object> Parser::parseObject(std::string_view text) {
    Element root;
    // With true, simdjson copies the text into a padded buffer of its own when needed, so the
    // caller owes no padding.
    if (parser_.parse(text.data(), text.size(), true).get(root) != simdjson::SUCCESS) return std::nullopt;
    if (!root.is_object()) return std::nullopt;
    return asObject(root);
}

std::optional<Object> Parser::parseObjectPadded(const char* data, std::size_t len,
                                                simdjson::error_code* error) {
    Element root;
    // With false, simdjson works in place and may read beyond data + len, so those bytes must
    // exist.
    const auto err = parser_.parse(data, len, false).get(root);
    if (error) *error = err;
    if (err != simdjson::SUCCESS || !root.is_object()) return std::nullopt;
    return asObject(root);
}

}  // namespace kh::codex_simdjson
