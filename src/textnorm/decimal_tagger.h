#pragma once
// Spoken decimals (「三点五」), pairs joined by 杠 (「三杠五」) and dotted digit groups such as IP
// addresses and versions (「一九二点一六八点一点一」).

#include "textnorm/taggers.h"

#include <optional>
#include <string>
#include <utility>

namespace kh::itn::Decimal {

// A single digit character gives its digit (「两」 → 2); anything else Cardinal::parse.
std::optional<std::string> parseIntFlexible(std::u32string_view s, const ChineseITNConfig& config);
// Dotted digit groups from start (at least three groups): (end index, "a.b.c").
std::optional<std::pair<std::size_t, std::string>> tryIPForm(const CharSeq& chars, std::size_t start);

}  // namespace kh::itn::Decimal
