#include "textnorm/taggers.h"

namespace kh::itn::Money {

void tagSymbolPrefix(const CharSeq& /*chars*/, const ChineseITNConfig& /*config*/, Candidates& /*out*/) {}

void tagCurrencySuffix(const CharSeq& /*chars*/, const ChineseITNConfig& /*config*/, Candidates& /*out*/) {}

}  // namespace kh::itn::Money
