#pragma once
// Template part of text_units.h.

#include <string>
#include <string_view>

namespace kh::rb_text {

namespace detail {
// Decodes one UTF-8 code point at s[i], advancing i; ill-formed bytes give U+FFFD.
char32_t decodeAt(std::string_view s, std::size_t& i);
}  // namespace detail

template <class Pred>
std::string trimCodePoints(std::string_view s, Pred pred) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        std::size_t next = begin;
        const char32_t cp = detail::decodeAt(s, next);
        if (!pred(cp)) break;
        begin = next;
    }
    std::size_t end = s.size();
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        std::size_t probe = start;
        const char32_t cp = detail::decodeAt(s, probe);
        if (!pred(cp)) break;
        end = start;
    }
    return std::string(s.substr(begin, end - begin));
}

}  // namespace kh::rb_text
