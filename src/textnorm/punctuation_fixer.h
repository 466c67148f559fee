#pragma once
// Fixes the final punctuation of a recognised text: a question that ends in a full stop gets a
// full-width question mark, and a very short statement loses its full stop.

#include <string>

namespace kh::RecognitionPunctuationPostProcessor {

// Looks only at the last non-whitespace character; never adds punctuation and keeps any
// whitespace after that character. Invalid UTF-8 is repaired (U+FFFD) before the check.
std::string apply(const std::string& text);

}  // namespace kh::RecognitionPunctuationPostProcessor
