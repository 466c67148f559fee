/*
 * Scans for a province character followed by an ASCII letter, then collects the rest of the plate
 * and emits one candidate if enough characters follow. Letters keep their case, and each start is
 * tried on its own.
 */
#include "textnorm/plate_tagger.h"

#include "textnorm/chinese_numerals.h"
#include "textnorm/taggers.h"

#include <string>
#include <string_view>

namespace kh::itn::LicensePlate {
namespace {

constexpr std::u32string_view kProvinces = U"京津沪渝冀豫云辽黑湘皖鲁新苏浙赣鄂桂甘晋蒙陕吉闽贵粤青藏川宁琼";

bool isAsciiLetter(char32_t c) {
    return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z');
}
bool isAsciiDigit(char32_t c) {
    return c >= U'0' && c <= U'9';
}

}  // namespace

bool isProvinceChar(char32_t c) {
    return kProvinces.find(c) != std::u32string_view::npos;
}

void tag(const CharSeq& chars, const ChineseITNConfig& /*config*/, Candidates& out) {
    const std::size_t n = chars.size();
    for (std::size_t i = 0; i + 1 < n; ++i) {
        if (!isAsciiLetter(chars[i + 1]) || !isProvinceChar(chars[i])) continue;
        std::string tail;
        std::size_t k = i + 2;
        // Takes as many characters as it can, up to six: in 京A一二三四五六七 it stops with k at 8 and
        // leaves 七 outside the span.
        while (tail.size() < 6 && k < n) {
            const char32_t c = chars[k];
            if (const char d = digitOf(c); d != 0) {
                tail.push_back(d);
            } else if (isAsciiLetter(c) || isAsciiDigit(c)) {
                tail.push_back(static_cast<char>(c));
            } else {
                break;
            }
            ++k;
        }
        // Since k stands after the last character taken, it serves as the end of the span.
        if (tail.size() < 5) continue;
        std::string output(chars.text(i, i + 2));
        output.append(tail);
        out.push_back(Candidate{static_cast<int>(i), static_cast<int>(k), std::move(output),
                                kWeightLicensePlate, "license_plate"});
    }
}

}  // namespace kh::itn::LicensePlate
