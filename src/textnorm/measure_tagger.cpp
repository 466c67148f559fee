#include "textnorm/taggers.h"

namespace kh::itn::Measure {

void tag(const CharSeq& /*chars*/, const ChineseITNConfig& /*config*/, Candidates& /*out*/) {}

}  // namespace kh::itn::Measure
