#pragma once
// Helpers shared by the four rewriters of the programming-term normaliser (terms, paths,
// versions, ports). Internal to kh_textnorm.

#include "textnorm/chinese_itn.h"
#include "textnorm/programming_text.h"

#include <string>
#include <string_view>
#include <vector>

#include <unicode/unistr.h>
#include <unicode/utf16.h>

namespace kh::ProgrammingTextPostProcessor::detail {

using icu::UnicodeString;

inline std::string repaired(const std::string& s) {
    return sanitizeUtf8(s);
}

inline std::string toUtf8(const UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

inline UnicodeString fromUtf8(std::string_view s) {
    return UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

// Chinese digit 零..九 to its ASCII digit, or 0 when the code point is none of them.
inline char chineseDigit(UChar32 c) {
    switch (c) {
        case 0x96F6:
            return '0';  // 零
        case 0x4E00:
            return '1';  // 一
        case 0x4E8C:
            return '2';  // 二
        case 0x4E09:
            return '3';  // 三
        case 0x56DB:
            return '4';  // 四
        case 0x4E94:
            return '5';  // 五
        case 0x516D:
            return '6';  // 六
        case 0x4E03:
            return '7';  // 七
        case 0x516B:
            return '8';  // 八
        case 0x4E5D:
            return '9';  // 九
        default:
            return 0;
    }
}

// Replaces every Chinese digit 零..九 by its ASCII digit, keeping everything else.
inline UnicodeString digitsOf(const UnicodeString& s) {
    UnicodeString out;
    for (int32_t i = 0; i < s.length();) {
        const UChar32 c = s.char32At(i);
        const char d = chineseDigit(c);
        if (d != 0) {
            out.append(static_cast<UChar>(d));
        } else {
            out.append(c);
        }
        i += U16_LENGTH(c);
    }
    return out;
}

// The term rewriter on text that is already valid UTF-8.
Analysis normalizeTermsValid(const std::string& text, const std::vector<std::string>& terms);

}  // namespace kh::ProgrammingTextPostProcessor::detail
