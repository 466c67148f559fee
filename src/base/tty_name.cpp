/*
 * Splits the device number into major and minor and picks a name from them.
 */
#include "base/tty_name.h"

namespace kh {

std::string ttyName(std::uint64_t ttyNr) {
    if (ttyNr == 0) return "?";
    // The kernel's new_encode_dev: minor bits 0-7 and 20-31, major bits 8-19.
    const auto major = static_cast<unsigned>((ttyNr >> 8) & 0xFFF);
    const auto minor = static_cast<unsigned>((ttyNr & 0xFF) | ((ttyNr >> 12) & 0xFFF00));
    // Each pts major spans 256 minors: major 137 with minor 2 gives pts/258.
    if (major >= 136 && major <= 143) return "pts/" + std::to_string((major - 136) * 256 + minor);
    if (major == 4 && minor < 64) return "tty" + std::to_string(minor);
    return std::to_string(major) + ":" + std::to_string(minor);
}

}  // namespace kh
