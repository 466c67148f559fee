#pragma once
// Helper operations of the money taggers (the two tag entries are declared in taggers.h).
// Spoken amounts: 一百美元, 一百到两百美元, 一点五美元, 三元五角二分, 一二美元, 十一二美元.

#include "textnorm/char_seq.h"
#include "textnorm/chinese_itn_config.h"
#include "textnorm/taggers.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kh::itn::Money {

// The written prefix of a currency name: "¥" for 人民币, else its symbol, else its code, else "".
std::string_view currencyPrefixFor(std::u32string_view name);
// Every currency name, longest first.
const std::vector<std::u32string_view>& normalizedCurrenciesSorted();

// A digit and 万/萬/亿/億 (「三万」): the digit (ASCII when convertDigit) and the simplified
// magnitude; no value for any other text.
std::optional<std::string> singleDigitMagnitudeOutput(std::u32string_view numeral, bool convertDigit);
std::optional<std::string> parseCurrencyUnitNumber(std::u32string_view numeral,
                                                   const ChineseITNConfig& config, bool allowSingleDigit);
std::optional<std::string> parseCurrencyRangeEndpoint(std::u32string_view numeral,
                                                      const ChineseITNConfig& config, bool forceArabicDigit);
// "1~2" with prefix "$" and connector "~" gives "$1~$2".
std::string formatCurrencyRange(std::string_view range, std::string_view prefix,
                                const ChineseITNConfig& config);

struct YuanJiaoFen {
    std::size_t endIdx = 0;
    std::string output;
};
// 三元五角(二分) at start: ¥3.5(2) / 3元5角(2分).
std::optional<YuanJiaoFen> matchYuanJiaoFenSymbol(const CharSeq& chars, std::size_t start);
std::optional<YuanJiaoFen> matchYuanJiaoFenSuffix(const CharSeq& chars, std::size_t start,
                                                  const ChineseITNConfig& config);

}  // namespace kh::itn::Money
