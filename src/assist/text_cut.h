#pragma once
// Cutting a text after a number of user-perceived characters (grapheme clusters).

#include <cstddef>
#include <string>
#include <string_view>

namespace kh {

// The first `count` characters of s (the whole of s when it has fewer); ill-formed UTF-8 is
// repaired first.
std::string firstGraphemes(std::string_view s, std::size_t count);

}  // namespace kh
