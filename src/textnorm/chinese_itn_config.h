#pragma once
// Configuration of the Chinese inverse text normaliser: five switches and five output styles,
// with the three named presets. Plain value, no state.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kh {

enum class ChineseITNTemporalOutputStyle : std::uint8_t { compactNumeric, chineseNumeric, spokenChinese };
enum class ChineseITNUnitOutputStyle : std::uint8_t { chinese, symbol };
enum class ChineseITNCurrencyOutputStyle : std::uint8_t { chinese, symbol };
enum class ChineseITNRangeOutputStyle : std::uint8_t { chineseConnector, symbol };
enum class ChineseITNSpokenRangeStyle : std::uint8_t { preserve, expand };

// Raw values are the case names; fromRaw accepts only an exact match. allCases lists the cases
// in declaration order.
// For tests: the raw values (the program reads them with fromRaw).
std::string_view rawValue(ChineseITNTemporalOutputStyle v);
std::string_view rawValue(ChineseITNUnitOutputStyle v);
std::string_view rawValue(ChineseITNCurrencyOutputStyle v);
std::string_view rawValue(ChineseITNRangeOutputStyle v);
std::string_view rawValue(ChineseITNSpokenRangeStyle v);

template <typename E>
std::optional<E> fromRaw(std::string_view raw);
template <>
std::optional<ChineseITNTemporalOutputStyle> fromRaw(std::string_view raw);
template <>
std::optional<ChineseITNUnitOutputStyle> fromRaw(std::string_view raw);
template <>
std::optional<ChineseITNCurrencyOutputStyle> fromRaw(std::string_view raw);
template <>
std::optional<ChineseITNRangeOutputStyle> fromRaw(std::string_view raw);
template <>
std::optional<ChineseITNSpokenRangeStyle> fromRaw(std::string_view raw);

template <typename E>
std::span<const E> allCases();
template <>
std::span<const ChineseITNTemporalOutputStyle> allCases();
template <>
std::span<const ChineseITNUnitOutputStyle> allCases();
template <>
std::span<const ChineseITNCurrencyOutputStyle> allCases();
template <>
std::span<const ChineseITNRangeOutputStyle> allCases();
template <>
std::span<const ChineseITNSpokenRangeStyle> allCases();

struct ChineseITNConfig {
    bool enableStandaloneNumber = true;     // the cardinal tagger runs at all
    bool enable0To9 = false;                // a lone digit character may become a digit
    bool enableMillion = false;             // numbers with 万 written out in full
    bool removeInterjections = true;        // drop 呃 and 啊 after the lattice
    bool enableTimeEnglishMapping = false;  // 上午/下午 ... become "a.m." / "p.m."
    ChineseITNUnitOutputStyle unitOutputStyle = ChineseITNUnitOutputStyle::chinese;
    ChineseITNCurrencyOutputStyle currencyOutputStyle = ChineseITNCurrencyOutputStyle::chinese;
    ChineseITNRangeOutputStyle rangeOutputStyle = ChineseITNRangeOutputStyle::chineseConnector;
    ChineseITNSpokenRangeStyle spokenRangeStyle = ChineseITNSpokenRangeStyle::preserve;
    ChineseITNTemporalOutputStyle temporalOutputStyle = ChineseITNTemporalOutputStyle::compactNumeric;

    // "~" for the symbol range style, else "到".
    std::string_view rangeConnector() const {
        return rangeOutputStyle == ChineseITNRangeOutputStyle::symbol ? std::string_view("~")
                                                                      : std::string_view("到");
    }
    bool enableSpecialTilde() const { return spokenRangeStyle == ChineseITNSpokenRangeStyle::expand; }
    void setEnableSpecialTilde(bool on) {
        spokenRangeStyle = on ? ChineseITNSpokenRangeStyle::expand : ChineseITNSpokenRangeStyle::preserve;
    }
    bool enableMoneyNormalization() const {
        return currencyOutputStyle == ChineseITNCurrencyOutputStyle::symbol;
    }
    void setEnableMoneyNormalization(bool on) {
        currencyOutputStyle =
            on ? ChineseITNCurrencyOutputStyle::symbol : ChineseITNCurrencyOutputStyle::chinese;
    }

    // The preset the system uses for recognised speech.
    static ChineseITNConfig defaultConfig();
    static ChineseITNConfig weTextLibraryDefault();
    static ChineseITNConfig weTextOfficialTest();
    // "default", "weTextLibraryDefault" or "weTextOfficialTest"; anything else gives no value.
    static std::optional<ChineseITNConfig> preset(std::string_view name);

    bool operator==(const ChineseITNConfig&) const = default;
};

}  // namespace kh
