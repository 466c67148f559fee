#pragma once
// Toneless Mandarin readings: ICU's Han-to-Latin transliteration with the tone marks removed,
// lower-cased and split into syllables (one per Chinese character).

#include <string>
#include <string_view>
#include <vector>

namespace kh {

std::vector<std::string> pinyinSyllables(std::string_view text);

}  // namespace kh
