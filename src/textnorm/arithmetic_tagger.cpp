#include "textnorm/taggers.h"

namespace kh::itn::MathNormalize {

void tag(const CharSeq& /*chars*/, const ChineseITNConfig& /*config*/, Candidates& /*out*/) {}

}  // namespace kh::itn::MathNormalize
