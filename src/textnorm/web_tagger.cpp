#include "textnorm/taggers.h"

namespace kh::itn::Electronic {

void tag(const CharSeq& /*chars*/, const ChineseITNConfig& /*config*/, Candidates& /*out*/) {}

}  // namespace kh::itn::Electronic
