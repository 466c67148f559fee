// Spoken port numbers: "端口八零八零" becomes 端口8080.

#include "textnorm/programming_text.h"
#include "textnorm/programming_text_internal.h"

#include <string_view>

#include <unicode/utf8.h>

namespace kh::ProgrammingTextPostProcessor {
namespace {

using namespace detail;

// The view holds UTF-8 bytes, so its size is a byte count and can be added directly to the byte
// offsets used below.
constexpr std::string_view kPortWord = "端口";

}  // namespace

// Rewrites at most one number per call: the first port word whose next digit opens a run of two or
// more Chinese digits. In "端口三，端口八零八零" the lone 三 is passed over and the second number becomes
// 8080. Input without the port word comes back as it is, not even repaired.
std::string normalizePorts(const std::string& input) {
    std::size_t from = input.find(kPortWord);
    if (from == std::string::npos) return input;
    const std::string text = repaired(input);
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t n = static_cast<int32_t>(text.size());
    from = text.find(kPortWord);
    while (from != std::string::npos) {
        // The words between "端口" and the number may be anything but a digit, so every
        // occurrence stops at the same first digit after it.
        const int32_t gapStart = static_cast<int32_t>(from + kPortWord.size());
        int32_t i = gapStart;
        int32_t digitStart = -1;
        while (i < n) {
            const int32_t at = i;
            UChar32 c;
            U8_NEXT(p, i, n, c);
            // An ASCII digit ends the scan too, but chineseDigit gives 0 for it, so a number
            // already written as 8080 converts nothing and stays.
            if ((c >= '0' && c <= '9') || chineseDigit(c) != 0) {
                digitStart = at;
                break;
            }
        }
        if (digitStart < 0) return text;
        std::string converted;
        int32_t j = digitStart;
        int count = 0;
        while (j < n && count < 5) {
            // k reads ahead while j moves only past an accepted digit, so j ends on the first byte
            // to keep.
            int32_t k = j;
            UChar32 c;
            U8_NEXT(p, k, n, c);
            const char d = chineseDigit(c);
            if (d == 0) break;
            converted.push_back(d);
            j = k;
            ++count;
        }
        if (count >= 2) {
            std::string out;
            out.reserve(text.size());
            out.append(text, 0, static_cast<std::size_t>(gapStart));
            out.append(text, static_cast<std::size_t>(gapStart),
                       static_cast<std::size_t>(digitStart - gapStart));
            out.append(converted);
            out.append(text, static_cast<std::size_t>(j), std::string::npos);
            return out;
        }
        // digitStart lies beyond the current port word, so the search makes progress on each
        // round.
        from = text.find(kPortWord, static_cast<std::size_t>(digitStart));
    }
    return text;
}

}  // namespace kh::ProgrammingTextPostProcessor
