#pragma once
// Long texts are normalised piece by piece so that the work and memory of one call stay bounded
// by the piece size, whatever the input: the taggers, the lattice and the whitelist shield see a
// few thousand characters at a time and the caller only keeps the input and the output.

#include <cstddef>
#include <functional>
#include <string_view>

namespace kh::itn {

// Pieces are cut, in order of preference:
//  - after a line break or sentence punctuation once a piece has kPieceMinBytes (no number,
//    date or measure spans such a mark);
//  - from kPieceBytes on, between two ideographs with no numeral, digit or numeral-like character
//    within four characters on either side;
//  - from kPieceMaxBytes on, before an ideograph where neither neighbour is numeral-like;
//  - from kPieceHardBytes on, where a new character starts and no run of numerals is split;
//  - inside a run of numerals far longer than any number (kLongRunBytes) with at least four
//    numerals after the cut (the caller keeps the two halves apart);
//  - at kPieceLastResortBytes, at the next code point.
inline constexpr std::size_t kPieceBytes = 6000;
inline constexpr std::size_t kPieceMinBytes = 1500;
inline constexpr std::size_t kPieceMaxBytes = 2 * kPieceBytes;
inline constexpr std::size_t kPieceHardBytes = 3 * kPieceBytes;
inline constexpr std::size_t kLongRunBytes = kPieceBytes / 2;
inline constexpr std::size_t kPieceLastResortBytes = 2 * kPieceHardBytes;

// Calls `take` with each consecutive piece of `text` (valid UTF-8) and whether the cut after it
// falls inside a run of numerals. A text of at most kPieceBytes is one piece; an empty text none.
void forEachPiece(std::string_view text,
                  const std::function<void(std::string_view piece, bool cutInsideNumber)>& take);

}  // namespace kh::itn
