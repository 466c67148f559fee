/*
 * Converts the output-style enums to and from their text names, lists their values and builds the
 * preset configurations. Both directions rest on position: rawValue uses the enum value as an
 * index into a name array, and lookup casts the index it finds back to the enum. The enumerators
 * must therefore count from zero without gaps, in the order of the names.
 */
#include "textnorm/chinese_itn_config.h"

#include <array>

namespace kh {
namespace {

// The comparison is exact, so "Symbol" does not match "symbol" and gives no value. E appears only
// in the return type, so callers name it and N comes from the array.
template <typename E, std::size_t N>
std::optional<E> lookup(const std::array<std::string_view, N>& names, std::string_view raw) {
    for (std::size_t i = 0; i < N; ++i)
        if (names[i] == raw) return static_cast<E>(i);
    return std::nullopt;
}

// "spokenChinese" stands at index 2, so it reads back as the enumerator with value 2. The size is
// written out: a fourth name would not compile, but a missing one would leave an empty view that
// matches an empty string.
constexpr std::array<std::string_view, 3> kTemporalNames{"compactNumeric", "chineseNumeric", "spokenChinese"};
constexpr std::array<std::string_view, 2> kUnitNames{"chinese", "symbol"};
constexpr std::array<std::string_view, 2> kCurrencyNames{"chinese", "symbol"};
constexpr std::array<std::string_view, 2> kRangeNames{"chineseConnector", "symbol"};
constexpr std::array<std::string_view, 2> kSpokenRangeNames{"preserve", "expand"};

// The size here is deduced, so a new enumerator left out of this list still compiles and is merely
// absent from allCases. Add it both here and to the names.
constexpr std::array kTemporalCases{ChineseITNTemporalOutputStyle::compactNumeric,
                                    ChineseITNTemporalOutputStyle::chineseNumeric,
                                    ChineseITNTemporalOutputStyle::spokenChinese};
constexpr std::array kUnitCases{ChineseITNUnitOutputStyle::chinese, ChineseITNUnitOutputStyle::symbol};
constexpr std::array kCurrencyCases{ChineseITNCurrencyOutputStyle::chinese,
                                    ChineseITNCurrencyOutputStyle::symbol};
constexpr std::array kRangeCases{ChineseITNRangeOutputStyle::chineseConnector,
                                 ChineseITNRangeOutputStyle::symbol};
constexpr std::array kSpokenRangeCases{ChineseITNSpokenRangeStyle::preserve,
                                       ChineseITNSpokenRangeStyle::expand};

}  // namespace

// The index is not checked, so v must be a declared enumerator. The returned view points at a
// string literal and stays valid for the whole run.
std::string_view rawValue(ChineseITNTemporalOutputStyle v) {
    return kTemporalNames[static_cast<std::size_t>(v)];
}
std::string_view rawValue(ChineseITNUnitOutputStyle v) {
    return kUnitNames[static_cast<std::size_t>(v)];
}
std::string_view rawValue(ChineseITNCurrencyOutputStyle v) {
    return kCurrencyNames[static_cast<std::size_t>(v)];
}
std::string_view rawValue(ChineseITNRangeOutputStyle v) {
    return kRangeNames[static_cast<std::size_t>(v)];
}
std::string_view rawValue(ChineseITNSpokenRangeStyle v) {
    return kSpokenRangeNames[static_cast<std::size_t>(v)];
}

// The specialised enum is deduced from the return type. A caller has to name it, since raw alone
// cannot select one.
template <>
std::optional<ChineseITNTemporalOutputStyle> fromRaw(std::string_view raw) {
    return lookup<ChineseITNTemporalOutputStyle>(kTemporalNames, raw);
}
template <>
std::optional<ChineseITNUnitOutputStyle> fromRaw(std::string_view raw) {
    return lookup<ChineseITNUnitOutputStyle>(kUnitNames, raw);
}
template <>
std::optional<ChineseITNCurrencyOutputStyle> fromRaw(std::string_view raw) {
    return lookup<ChineseITNCurrencyOutputStyle>(kCurrencyNames, raw);
}
// "symbol" is also a unit and a currency name, so the same text gives a different type depending
// on the specialisation called.
template <>
std::optional<ChineseITNRangeOutputStyle> fromRaw(std::string_view raw) {
    return lookup<ChineseITNRangeOutputStyle>(kRangeNames, raw);
}
template <>
std::optional<ChineseITNSpokenRangeStyle> fromRaw(std::string_view raw) {
    return lookup<ChineseITNSpokenRangeStyle>(kSpokenRangeNames, raw);
}

// The span refers to a namespace-scope array, so callers may keep it without copying.
template <>
std::span<const ChineseITNTemporalOutputStyle> allCases() {
    return kTemporalCases;
}
template <>
std::span<const ChineseITNUnitOutputStyle> allCases() {
    return kUnitCases;
}
template <>
std::span<const ChineseITNCurrencyOutputStyle> allCases() {
    return kCurrencyCases;
}
template <>
std::span<const ChineseITNRangeOutputStyle> allCases() {
    return kRangeCases;
}
template <>
std::span<const ChineseITNSpokenRangeStyle> allCases() {
    return kSpokenRangeCases;
}

// Values are given by position, five flags and then five styles. Swapping two flags in the struct
// would still compile but change what each preset means, so all three lists must follow the member
// order.
ChineseITNConfig ChineseITNConfig::defaultConfig() {
    return ChineseITNConfig{true,
                            false,
                            false,
                            true,
                            false,
                            ChineseITNUnitOutputStyle::chinese,
                            ChineseITNCurrencyOutputStyle::chinese,
                            ChineseITNRangeOutputStyle::chineseConnector,
                            ChineseITNSpokenRangeStyle::preserve,
                            ChineseITNTemporalOutputStyle::compactNumeric};
}

// Differs from defaultConfig in the fifth flag and in every style except the temporal one. The
// currency style symbol makes tagPiece run Money::tagSymbolPrefix instead of
// Money::tagCurrencySuffix.
ChineseITNConfig ChineseITNConfig::weTextLibraryDefault() {
    return ChineseITNConfig{true,
                            false,
                            false,
                            true,
                            true,
                            ChineseITNUnitOutputStyle::symbol,
                            ChineseITNCurrencyOutputStyle::symbol,
                            ChineseITNRangeOutputStyle::symbol,
                            ChineseITNSpokenRangeStyle::expand,
                            ChineseITNTemporalOutputStyle::compactNumeric};
}

// Differs from weTextLibraryDefault only in the second flag.
ChineseITNConfig ChineseITNConfig::weTextOfficialTest() {
    return ChineseITNConfig{true,
                            true,
                            false,
                            true,
                            true,
                            ChineseITNUnitOutputStyle::symbol,
                            ChineseITNCurrencyOutputStyle::symbol,
                            ChineseITNRangeOutputStyle::symbol,
                            ChineseITNSpokenRangeStyle::expand,
                            ChineseITNTemporalOutputStyle::compactNumeric};
}

// An unknown name gives no value instead of falling back to the default, so the caller decides
// what to do. The match is case-sensitive.
std::optional<ChineseITNConfig> ChineseITNConfig::preset(std::string_view name) {
    if (name == "default") return defaultConfig();
    if (name == "weTextLibraryDefault") return weTextLibraryDefault();
    if (name == "weTextOfficialTest") return weTextOfficialTest();
    return std::nullopt;
}

}  // namespace kh
