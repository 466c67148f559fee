#pragma once
// Compares the text a window received with the text that was meant to arrive, character by
// character (Unicode code points), and classifies the differences of an alignment (longest common
// subsequence): a character missing in one place and present in another is reordered, an extra
// character next to an equal one is doubled, a missing one is lost, any other extra one is foreign
// (a character that was never sent, such as a digit turned into a meta character).

#include <cstddef>
#include <string>
#include <string_view>

namespace kh::test {

struct TypingDiff {
    std::size_t lost = 0;
    std::size_t doubled = 0;
    std::size_t reordered = 0;
    std::size_t foreign = 0;
    bool exact() const { return lost == 0 && doubled == 0 && reordered == 0 && foreign == 0; }
    // "lost=1 doubled=0 reordered=0 foreign=2", then the first differences with their positions.
    std::string summary;
};

// Code points of UTF-8 text; a byte that is not part of a valid sequence becomes 0xDC00 + byte, so
// stray bytes (8-bit meta characters from a terminal) are compared too.
std::u32string decodeLenient(std::string_view utf8);

TypingDiff compareTyped(std::string_view expectedUtf8, std::string_view receivedUtf8);

}  // namespace kh::test
