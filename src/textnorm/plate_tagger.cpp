#include "textnorm/taggers.h"

namespace kh::itn::LicensePlate {

void tag(const CharSeq& /*chars*/, const ChineseITNConfig& /*config*/, Candidates& /*out*/) {}

}  // namespace kh::itn::LicensePlate
