#pragma once
// Pure helpers of the analytics client: the text-unit count of recognised speech and the SHA-256
// digest that hashes the installation identifier.

#include <cstdint>
#include <string>
#include <string_view>

namespace kh {

struct AnalyticsSupport {
    // Each ideograph U+4E00..U+9FFF is one unit; each run of letters, marks or digits of any script
    // is one unit, and a hyphen-minus directly after a run character (or after such a joining
    // hyphen) keeps the run going. «你好world 2024» is 4, «gpt-4o» is 1, the empty text is 0.
    static std::int64_t speechTextUnits(std::string_view text);
    // SHA-256 of the UTF-8 bytes, as 64 lower-case hexadecimal digits.
    static std::string sha256Hex(std::string_view text);
};

}  // namespace kh
