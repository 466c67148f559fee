/*
 * Decodes the expected and the received bytes into code points, aligns the two sequences, and
 * turns the steps that are not matches into four counts and a one-line summary. The alignment
 * knows only kept, lost and added characters; moved, doubled and foreign are decided afterwards
 * from those leftovers. Moves are paired off first, so only unpaired additions can be doubled or
 * foreign and only unpaired losses count as lost. Positions in the summary are code point indexes,
 * not byte offsets.
 */
#include "e2e/typing_diff.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace kh::test {

namespace {

enum class Op { keep, lose, add };

// For a kept character, at is its index in the expected text.
struct Step {
    Op op;
    char32_t c;
    std::size_t at;  // position in the expected text (lose) or in the received text (add)
};

// A longest-common-subsequence alignment of the two texts as keep/lose/add steps in text order.
std::vector<Step> align(const std::u32string& a, const std::u32string& b) {
    const std::size_t n = a.size(), m = b.size();
    // The extra row and column stay 0 and stand for an exhausted text. Memory grows with the
    // product of the lengths: 400 against 400 characters takes 401 * 401 = 160801 entries.
    std::vector<std::uint32_t> len((n + 1) * (m + 1), 0);
    const auto at = [m, &len](std::size_t i, std::size_t j) -> std::uint32_t& {
        return len[i * (m + 1) + j];
    };
    // Filled from the ends, so at(i, j) is the best match length of the suffixes a[i..] and
    // b[j..]; the walk below can then go forward and emit steps in text order.
    for (std::size_t i = n; i-- > 0;)
        for (std::size_t j = m; j-- > 0;)
            at(i, j) = a[i] == b[j] ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
    std::vector<Step> steps;
    std::size_t i = 0, j = 0;
    while (i < n || j < m) {
        if (i < n && j < m && a[i] == b[j]) {
            steps.push_back({Op::keep, a[i], i});
            ++i, ++j;
        } else if (j < m && (i == n || at(i, j + 1) >= at(i + 1, j))) {
            // Ties take the received character first: "ab" against "ba" gives add b@0, keep a,
            // lose b@1, which compareTyped pairs into one move.
            steps.push_back({Op::add, b[j], j});
            ++j;
        } else {
            steps.push_back({Op::lose, a[i], i});
            ++i;
        }
    }
    return steps;
}

std::string utf8Of(char32_t c) {
    // The low byte of a stray-byte value is the byte itself: 0xDCE6 prints as \xE6.
    if (c >= 0xDC80 && c <= 0xDCFF) {
        static const char* hex = "0123456789ABCDEF";
        return std::string("\\x") + hex[(c >> 4) & 15] + hex[c & 15];
    }
    std::string s;
    if (c < 0x80) {
        if (c < 0x20 || c == 0x7F) {
            static const char* hex = "0123456789ABCDEF";
            return std::string("\\x") + hex[(c >> 4) & 15] + hex[c & 15];
        }
        s += static_cast<char>(c);
    } else if (c < 0x800) {
        s += static_cast<char>(0xC0 | (c >> 6));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        s += static_cast<char>(0xE0 | (c >> 12));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | (c >> 18));
        s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    }
    return s;
}

}  // namespace

std::u32string decodeLenient(std::string_view s) {
    std::u32string out;
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        const int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        bool valid = len > 0 && i + static_cast<std::size_t>(len) <= s.size();
        // The shift leaves the lead byte's payload bits: for E6 97 A5 the mask is 0x0F, giving 6,
        // then 0x197, then 0x65E5.
        char32_t cp = len == 1 ? b : b & (0x7F >> len);
        for (int k = 1; valid && k < len; ++k) {
            const auto cont = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
            if ((cont & 0xC0) != 0x80) valid = false;
            cp = (cp << 6) | (cont & 0x3F);
        }
        if (valid && len > 1) {
            // Overlong forms and surrogates are not characters either.
            static const char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
            if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) valid = false;
        }
        if (!valid) {
            // Only one byte is consumed, so a valid character right after a broken lead byte is
            // still decoded. Real surrogates are rejected above, so these values cannot collide
            // with decoded text.
            out += static_cast<char32_t>(0xDC00 + b);
            ++i;
            continue;
        }
        out += cp;
        i += static_cast<std::size_t>(len);
    }
    return out;
}

TypingDiff compareTyped(std::string_view expectedUtf8, std::string_view receivedUtf8) {
    const std::u32string expected = decodeLenient(expectedUtf8), received = decodeLenient(receivedUtf8);
    const std::vector<Step> steps = align(expected, received);
    // These point into steps, which must not change from here on.
    std::vector<const Step*> lost, added;
    for (const Step& s : steps) {
        if (s.op == Op::lose) lost.push_back(&s);
        if (s.op == Op::add) added.push_back(&s);
    }
    TypingDiff diff;
    std::string details;
    const auto note = [&details](const char* what, const Step& s) {
        // The limit bounds only the details; the counts stay complete.
        if (details.size() < 600)
            details += std::string(" ") + what + "'" + utf8Of(s.c) + "'@" + std::to_string(s.at);
    };
    // A character missing at one place and extra at another moved: reordered.
    std::vector<bool> addUsed(added.size(), false), lostUsed(lost.size(), false);
    for (std::size_t i = 0; i < lost.size(); ++i)
        for (std::size_t k = 0; k < added.size(); ++k)
            if (!addUsed[k] && added[k]->c == lost[i]->c) {
                addUsed[k] = lostUsed[i] = true;
                ++diff.reordered;
                note("moved:", *lost[i]);
                break;
            }
    // An extra character equal to its neighbour in the received text: doubled; otherwise foreign.
    for (std::size_t k = 0; k < added.size(); ++k) {
        if (addUsed[k]) continue;
        const std::size_t j = added[k]->at;
        // Neighbours may be additions themselves: "xx" received for an empty text counts as two
        // doubled.
        const bool twin = (j > 0 && received[j - 1] == added[k]->c) ||
                          (j + 1 < received.size() && received[j + 1] == added[k]->c);
        if (twin) {
            ++diff.doubled;
            note("doubled:", *added[k]);
        } else {
            ++diff.foreign;
            note("foreign:", *added[k]);
        }
    }
    for (std::size_t i = 0; i < lost.size(); ++i)
        if (!lostUsed[i]) {
            ++diff.lost;
            note("lost:", *lost[i]);
        }
    diff.summary = "lost=" + std::to_string(diff.lost) + " doubled=" + std::to_string(diff.doubled) +
                   " reordered=" + std::to_string(diff.reordered) +
                   " foreign=" + std::to_string(diff.foreign);
    if (!details.empty()) diff.summary += " (" + details.substr(1) + ")";
    return diff;
}

}  // namespace kh::test
