#include "textnorm/text_pieces.h"

#include "base/text_utf8.h"
#include "textnorm/chinese_numerals.h"

namespace kh::itn {
namespace {

constexpr std::size_t kQuietChars = 4;

bool isPieceBreak(char32_t c) {
    switch (c) {
        case U'\n':
        case U'。':
        case U'！':
        case U'？':
        case U'；':
        case U'，':
        case U'!':
        case U'?':
        case U';':
            return true;
        default:
            return false;
    }
}

bool isIdeograph(char32_t c) {
    return c >= 0x4E00 && c <= 0x9FFF;
}

// Characters a number, date, time or measure is built around.
bool numberish(char32_t c) {
    return (c >= U'0' && c <= U'9') || isNumeralChar(c) || isDigitChar(c);
}

// A code point that always begins a character of its own (no combining mark, joiner or variation
// selector can be cut off from what it belongs to by a cut before it).
bool startsCharacter(char32_t c) {
    return c < 0x300 || isIdeograph(c) || (c >= 0x3000 && c <= 0x3029) || (c >= 0xFF01 && c <= 0xFF9D);
}

// A place between two ideographs with no numeral within kQuietChars characters on either side;
// `quietBefore` counts the characters before i since the last numeral.
bool quietCut(std::string_view s, std::size_t i, char32_t before, std::size_t quietBefore) {
    if (quietBefore < kQuietChars || !isIdeograph(before)) return false;
    for (std::size_t k = 0, pos = i; k < kQuietChars && pos < s.size(); ++k) {
        const char32_t c = utf8::decodeNext(s, pos);
        if (numberish(c) || (k == 0 && !isIdeograph(c))) return false;
    }
    return true;
}

// At least `count` numerals from byte i on.
bool numeralsAhead(std::string_view s, std::size_t i, std::size_t count) {
    for (std::size_t k = 0; k < count; ++k) {
        if (i >= s.size() || !isNumeralChar(utf8::decodeNext(s, i))) return false;
    }
    return true;
}

}  // namespace

void forEachPiece(std::string_view text,
                  const std::function<void(std::string_view piece, bool cutInsideNumber)>& take) {
    if (text.empty()) return;
    if (text.size() <= kPieceBytes) {
        take(text, false);
        return;
    }
    std::size_t from = 0;
    std::size_t i = 0;
    char32_t prev = 0;
    std::size_t quiet = 0;     // characters before i since the last numeral
    std::size_t runStart = 0;  // where the run of numerals that i is in (or follows) began
    while (i < text.size()) {
        std::size_t next = i;
        const char32_t c = utf8::decodeNext(text, next);
        const std::size_t pieceLen = i - from;
        if (pieceLen >= kPieceBytes) {
            const bool insideRun = isNumeralChar(prev) && isNumeralChar(c);
            const bool newChar = startsCharacter(c) && prev != U'\r';
            bool cut = quietCut(text, i, prev, quiet) ||
                       (pieceLen >= kPieceMaxBytes && isIdeograph(c) && !numberish(prev) && !numberish(c)) ||
                       (pieceLen >= kPieceHardBytes && newChar && !insideRun) ||
                       pieceLen >= kPieceLastResortBytes;
            bool cutInsideNumber = insideRun && cut;
            if (!cut && insideRun && i - runStart >= kLongRunBytes && numeralsAhead(text, i, 4)) {
                cut = true;
                cutInsideNumber = true;
            }
            if (cut) {
                take(text.substr(from, i - from), cutInsideNumber);
                from = i;
            }
        }
        if (!isNumeralChar(c)) {
            runStart = next;
        } else if (!isNumeralChar(prev)) {
            runStart = i;
        }
        i = next;
        if (isPieceBreak(c) && i - from >= kPieceMinBytes) {
            take(text.substr(from, i - from), false);
            from = i;
        }
        prev = c;
        quiet = numberish(c) ? 0 : quiet + 1;
    }
    if (from < text.size()) take(text.substr(from), false);
}

}  // namespace kh::itn
