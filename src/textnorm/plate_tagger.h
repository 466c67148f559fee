#pragma once
// Licence plates (the tag entry is declared in taggers.h): a province character, a Latin
// letter and five or six letters or digits, spoken digits written in ASCII (京A一二三四五 ->
// 京A12345). The configuration is not read.

namespace kh::itn::LicensePlate {

// One of the 31 province abbreviations (京 津 沪 渝 ...).
bool isProvinceChar(char32_t c);

}  // namespace kh::itn::LicensePlate
