/*
 * Decides what happens to a final full stop from the text in front of it. The text is repaired,
 * then scanned backwards over whitespace to its last visible character, which splits it into a
 * body, the ending and the trailing whitespace. The body is tested for a question first and for
 * shortness second, so a short question gets its question mark instead of losing the stop. With
 * any ending other than a full stop, the repaired text is returned unchanged.
 */
#include "textnorm/punctuation_fixer.h"
#include "textnorm/chinese_itn.h"

#include <array>
#include <string_view>

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace kh::RecognitionPunctuationPostProcessor {
namespace {

constexpr UChar32 kIdeographicFullStop = 0x3002;            // 。
constexpr UChar32 kFullwidthExclamation = 0xFF01;           // ！
constexpr UChar32 kFullwidthQuestion = 0xFF1F;              // ？
constexpr std::string_view kQuestionMark = "\xEF\xBC\x9F";  // ？

// Compared as raw UTF-8 prefixes; the order has no effect, since one hit is enough.
constexpr std::array<std::string_view, 19> kQuestionOpenings = {
    "是不是", "能不能", "可不可以", "有没有", "要不要", "为什么", "为啥", "怎么", "怎样", "如何",
    "哪里",   "在哪",   "在哪里",   "在哪儿", "谁",     "多少",   "是否", "能否", "可否"};
constexpr std::string_view kQuestionParticle = "吗";

bool isSentenceEnding(UChar32 c) {
    return c == kIdeographicFullStop || c == '.' || c == kFullwidthExclamation || c == '!' ||
           c == kFullwidthQuestion || c == '?';
}
bool isFullStopEnding(UChar32 c) {
    return c == kIdeographicFullStop || c == '.';
}

// Counts letters, marks, digits and CJK unified ideographs; stops once `limit` is reached.
int countWordCharacters(std::string_view body, int limit) {
    const auto* p = reinterpret_cast<const uint8_t*>(body.data());
    const int32_t n = static_cast<int32_t>(body.size());
    int32_t i = 0;
    int count = 0;
    while (i < n && count < limit) {
        UChar32 c;
        U8_NEXT(p, i, n, c);
        if (c < 0) continue;
        if ((c >= 0x4E00 && c <= 0x9FFF) ||
            (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0) {
            ++count;
        }
    }
    return count;
}

// An opening counts only at the very start of the body and the particle only at its very end, so a
// question word in mid-sentence does not make a question.
bool isQuestionBody(std::string_view body) {
    for (std::string_view opening : kQuestionOpenings) {
        if (body.starts_with(opening)) return true;
    }
    return body.ends_with(kQuestionParticle);
}

}  // namespace

std::string apply(const std::string& input) {
    const std::string text = sanitizeUtf8(input);

    // Last character that is not Unicode whitespace.
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    int32_t end = static_cast<int32_t>(text.size());
    UChar32 ending = -1;
    int32_t endingStart = 0;
    while (end > 0) {
        int32_t i = end;
        UChar32 c;
        // U8_PREV moves i back to the first byte of the character, so i is its start and end is
        // still the offset just past it.
        U8_PREV(p, 0, i, c);
        if (!u_isUWhiteSpace(c)) {
            ending = c;
            endingStart = i;
            break;
        }
        end = i;
    }
    // Empty or all-whitespace text has no ending to judge.
    if (ending < 0) return text;
    const int32_t endingEnd = end;

    const std::string_view whole(text);
    // Only one ending character is cut off: for "好。。" the body is "好。". Both views point into
    // text, which must outlive them.
    const std::string_view body =
        isSentenceEnding(ending) ? whole.substr(0, endingStart) : whole.substr(0, endingEnd);
    const std::string_view after = whole.substr(endingEnd);

    if (isQuestionBody(body)) {
        // A question keeps a question mark, an exclamation mark or any other ending as it is.
        if (isFullStopEnding(ending)) {
            std::string out;
            // Replacing a one-byte '.' by the three-byte question mark adds two bytes; 。 already
            // takes three.
            out.reserve(text.size() + 2);
            out.append(body).append(kQuestionMark).append(after);
            return out;
        }
        return text;
    }
    // "好的。" has two word characters and loses its stop, while "今天天气好。" reaches the limit of five
    // and keeps it.
    if (isFullStopEnding(ending) && countWordCharacters(body, 5) <= 4) {
        std::string out;
        out.reserve(body.size() + after.size());
        out.append(body).append(after);
        return out;
    }
    return text;
}

}  // namespace kh::RecognitionPunctuationPostProcessor
