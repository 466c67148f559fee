// The configuration record, its presets and the raw values of its style enumerations.

#include "textnorm/chinese_itn_config.h"

#include <gtest/gtest.h>

#include <vector>

namespace kh {
namespace {

TEST(ChineseITNConfigTest, Presets) {
    const auto d = ChineseITNConfig::defaultConfig();
    // The five bools are told apart only by position, so swapping two of them here would still
    // compile and compare the wrong switches.
    EXPECT_EQ(d, (ChineseITNConfig{
                     true, false, false, true, false, ChineseITNUnitOutputStyle::chinese,
                     ChineseITNCurrencyOutputStyle::chinese, ChineseITNRangeOutputStyle::chineseConnector,
                     ChineseITNSpokenRangeStyle::preserve, ChineseITNTemporalOutputStyle::compactNumeric}));
    const auto lib = ChineseITNConfig::weTextLibraryDefault();
    // Differs from the default in the fifth bool and in the unit, currency, range and spoken range
    // styles; the temporal style is the same.
    EXPECT_EQ(lib, (ChineseITNConfig{true, false, false, true, true, ChineseITNUnitOutputStyle::symbol,
                                     ChineseITNCurrencyOutputStyle::symbol,
                                     ChineseITNRangeOutputStyle::symbol, ChineseITNSpokenRangeStyle::expand,
                                     ChineseITNTemporalOutputStyle::compactNumeric}));
    auto official = lib;
    // The official test preset is the library preset with this one switch turned on.
    official.enable0To9 = true;
    EXPECT_EQ(ChineseITNConfig::weTextOfficialTest(), official);
    EXPECT_EQ(ChineseITNConfig::preset("default"), d);
    EXPECT_EQ(ChineseITNConfig::preset("weTextOfficialTest"), official);
    // Preset names are matched with their case, and an unknown name gives an empty result, not the
    // default preset.
    EXPECT_FALSE(ChineseITNConfig::preset("Default"));
}

TEST(ChineseITNConfigTest, DerivedProperties) {
    auto c = ChineseITNConfig::defaultConfig();
    EXPECT_EQ(c.rangeConnector(), "到");
    c.rangeOutputStyle = ChineseITNRangeOutputStyle::symbol;
    EXPECT_EQ(c.rangeConnector(), "~");
    // Still false although the range style is now symbol: this property follows spokenRangeStyle,
    // and its setter below moves that field between expand and preserve.
    EXPECT_FALSE(c.enableSpecialTilde());
    c.setEnableSpecialTilde(true);
    EXPECT_EQ(c.spokenRangeStyle, ChineseITNSpokenRangeStyle::expand);
    c.setEnableSpecialTilde(false);
    EXPECT_EQ(c.spokenRangeStyle, ChineseITNSpokenRangeStyle::preserve);
    EXPECT_FALSE(c.enableMoneyNormalization());
    // The money switch has no field of its own; setting it changes the currency style, from which
    // the getter then reads it back.
    c.setEnableMoneyNormalization(true);
    EXPECT_EQ(c.currencyOutputStyle, ChineseITNCurrencyOutputStyle::symbol);
    EXPECT_TRUE(c.enableMoneyNormalization());
}

// Raw strings must convert back to the same enumerator, and the numeric values and the record size
// are pinned as well, so that reordering or widening an enumeration shows up here.
TEST(ChineseITNConfigTest, RawValuesRoundTripAndStoredBytes) {
    for (auto s : allCases<ChineseITNTemporalOutputStyle>())
        EXPECT_EQ(fromRaw<ChineseITNTemporalOutputStyle>(rawValue(s)), s);
    for (auto s : allCases<ChineseITNUnitOutputStyle>())
        EXPECT_EQ(fromRaw<ChineseITNUnitOutputStyle>(rawValue(s)), s);
    for (auto s : allCases<ChineseITNCurrencyOutputStyle>())
        EXPECT_EQ(fromRaw<ChineseITNCurrencyOutputStyle>(rawValue(s)), s);
    for (auto s : allCases<ChineseITNRangeOutputStyle>())
        EXPECT_EQ(fromRaw<ChineseITNRangeOutputStyle>(rawValue(s)), s);
    for (auto s : allCases<ChineseITNSpokenRangeStyle>())
        EXPECT_EQ(fromRaw<ChineseITNSpokenRangeStyle>(rawValue(s)), s);

    const auto temporal = allCases<ChineseITNTemporalOutputStyle>();
    // Guards the index 2 used next.
    ASSERT_EQ(temporal.size(), 3u);
    EXPECT_EQ(rawValue(temporal[2]), "spokenChinese");
    EXPECT_EQ(static_cast<int>(ChineseITNTemporalOutputStyle::spokenChinese), 2);
    EXPECT_EQ(rawValue(ChineseITNRangeOutputStyle::chineseConnector), "chineseConnector");
    // Five bools and five style enumerations at one byte each. A new field or an enumeration with
    // a wider underlying type changes this size.
    EXPECT_EQ(sizeof(ChineseITNConfig), 10u);

    // Parsing is exact: a capital letter, a trailing space or an empty string is refused, with no
    // trimming or case folding.
    EXPECT_FALSE(fromRaw<ChineseITNUnitOutputStyle>("Symbol"));
    EXPECT_FALSE(fromRaw<ChineseITNSpokenRangeStyle>("expand "));
    EXPECT_FALSE(fromRaw<ChineseITNTemporalOutputStyle>(""));
}

}  // namespace
}  // namespace kh
