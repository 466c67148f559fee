#pragma once
// The user's own hotword list ("customHotwords"): a free text turned into distinct words.

#include <string>
#include <string_view>
#include <vector>

namespace kh {

struct ASRHotwordInputParser {
    static std::vector<std::string> parse(std::string_view text, long limit);
};

}  // namespace kh
