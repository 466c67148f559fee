#pragma once
// Template part of text_units.h.

#include "base/text_utf8.h"

#include <string>
#include <string_view>

namespace kh::rb_text {

template <class Pred>
std::string trimCodePoints(std::string_view s, Pred pred) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        std::size_t next = begin;
        if (!pred(utf8::decodeNext(s, next))) break;
        begin = next;
    }
    // Backwards over what is left, so a code point is never read across `begin`.
    const std::string_view rest = s.substr(begin);
    std::size_t end = rest.size();
    while (end > 0) {
        std::size_t start = end;
        if (!pred(utf8::decodePrevious(rest, start))) break;
        end = start;
    }
    return std::string(rest.substr(0, end));
}

}  // namespace kh::rb_text
