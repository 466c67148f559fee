#pragma once
// The tagger contract of the inverse text normaliser.
//
// A tagger looks at the whole text as an array of characters (CharSeq) and proposes rewrites of
// spans of it as Candidates. It appends them to `out` in the order it finds them (that order is
// significant: of two candidates with the same span and weight the one appended first wins) and
// never removes or reorders what is already there. A tagger:
//   - keeps no state between calls and never throws; a span that does not parse yields nothing;
//   - builds its constant tables once (function-local statics are fine: thread-safe init);
//   - uses the precomputed run ends of CharSeq instead of rescanning runs, and allocates no
//     substrings in its scanning loops (compare with CharSeq::matchesAt / view);
//   - sets startIdx/endIdx in characters (not bytes), endIdx exclusive, 0 <= start < end <= size;
//   - sets `weight` to its class constant below and `source` to a string literal naming the rule;
//   - stays linear on hostile input: loops over the prefixes of a numeral run stop after
//     kMaxNumberChars (chinese_numerals.h) characters, since no longer text reads as a number.
// Very long texts reach the taggers in pieces of a few thousand characters (text_pieces.h),
// cut after line breaks or sentence punctuation where they can, so per-call work and candidate
// lists stay bounded.
// The pipeline runs the taggers in the order they are declared here, concatenating their
// candidates, and the cheapest-path lattice picks one reading of the whole text. Pass-through
// characters cost 100 each, so any candidate beats leaving its span unchanged, one candidate
// beats two covering the same span, and at equal cost the earlier candidate wins.

#include "textnorm/char_seq.h"
#include "textnorm/chinese_itn_config.h"

#include <string>
#include <string_view>
#include <vector>

namespace kh::itn {

struct Candidate {
    int startIdx = 0;         // first character of the span (inclusive)
    int endIdx = 0;           // one past the last character (exclusive)
    std::string output;       // UTF-8 text that replaces the span
    double weight = 0.0;      // cost; lower wins
    std::string_view source;  // rule name; must point at a string literal
};

using Candidates = std::vector<Candidate>;

// Candidate weights by tagger class.
inline constexpr double kWeightChar = 100.0;  // pass-through, added by the lattice
inline constexpr double kWeightCardinal = 1.06;
inline constexpr double kWeightDecimal = 1.06;
inline constexpr double kWeightSpecialCardinal = 1.06;
inline constexpr double kWeightDate = 1.02;
inline constexpr double kWeightDateTime = 2.069;
inline constexpr double kWeightTime = 1.05;
inline constexpr double kWeightFraction = 1.05;
inline constexpr double kWeightMoney = 1.04;
inline constexpr double kWeightMeasure = 1.05;
inline constexpr double kWeightMath = 1.1;
inline constexpr double kWeightLicensePlate = 1.0;
inline constexpr double kWeightElectronic = 1.0;

// Every tagger: void tag(const CharSeq& chars, const ChineseITNConfig& config, Candidates& out).
// Run order: Cardinal, Decimal, SpecialCardinal, DateNormalize, TimeNormalize, Fraction, one of
// the two Money taggers (tagSymbolPrefix for the symbol currency style, else tagCurrencySuffix),
// Measure, MathNormalize, LicensePlate, Electronic.

namespace Cardinal {
void tag(const CharSeq& chars, const ChineseITNConfig& config, Candidates& out);  // chinese_numerals.cpp
}
namespace Decimal {
void tag(const CharSeq& chars, const ChineseITNConfig& config, Candidates& out);  // decimal_tagger.cpp
}
namespace SpecialCardinal {
void tag(const CharSeq& chars, const ChineseITNConfig& config, Candidates& out);  // special_cardinal.cpp
}
namespace DateNormalize {
void tag(const CharSeq& chars, const ChineseITNConfig& config, Candidates& out);  // date_time_tagger.cpp
}
namespace TimeNormalize {
void tag(const CharSeq& chars, const ChineseITNConfig& config, Candidates& out);  // date_time_tagger.cpp
}
namespace Fraction {
void tag(const CharSeq& chars, const ChineseITNConfig& config, Candidates& out);  // fraction_tagger.cpp
}

// Implemented in money_tagger.cpp, measure_tagger.cpp, arithmetic_tagger.cpp, plate_tagger.cpp
// and web_tagger.cpp (their own headers may add helper operations).
namespace Money {
void tagSymbolPrefix(const CharSeq& chars, const ChineseITNConfig& config, Candidates& out);
void tagCurrencySuffix(const CharSeq& chars, const ChineseITNConfig& config, Candidates& out);
}  // namespace Money
namespace Measure {
void tag(const CharSeq& chars, const ChineseITNConfig& config, Candidates& out);
}
namespace MathNormalize {
void tag(const CharSeq& chars, const ChineseITNConfig& config, Candidates& out);
}
namespace LicensePlate {
void tag(const CharSeq& chars, const ChineseITNConfig& config, Candidates& out);  // config unused
}
namespace Electronic {
void tag(const CharSeq& chars, const ChineseITNConfig& config, Candidates& out);  // config unused
}

}  // namespace kh::itn
