#include "analytics/analytics_support.h"

#include "base/text_utf8.h"

#include <QCryptographicHash>

#include <unicode/uchar.h>

namespace kh {

namespace {

// Letters, marks and digits of any script (the general categories L*, M* and N*).
bool isAlphanumeric(char32_t c) {
    constexpr std::uint32_t mask = U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK;
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & mask) != 0;
}

}  // namespace

std::int64_t AnalyticsSupport::speechTextUnits(std::string_view text) {
    std::int64_t units = 0;
    bool inRun = false;
    bool hyphenMayJoin = false;
    std::size_t i = 0;
    while (i < text.size()) {
        const char32_t c = utf8::decodeNext(text, i);
        if (c >= 0x4E00 && c <= 0x9FFF) {
            ++units;
            inRun = false;
            hyphenMayJoin = false;
        } else if (isAlphanumeric(c)) {
            if (!inRun) ++units;
            inRun = true;
            hyphenMayJoin = true;
        } else if (c == U'-' && hyphenMayJoin) {
            // Stays inside the run: a letter or digit after it continues the same unit.
        } else {
            inRun = false;
            hyphenMayJoin = false;
        }
    }
    return units;
}

std::string AnalyticsSupport::sha256Hex(std::string_view text) {
    const QByteArray digest = QCryptographicHash::hash(
        QByteArrayView(text.data(), static_cast<qsizetype>(text.size())), QCryptographicHash::Sha256);
    return digest.toHex().toStdString();
}

}  // namespace kh
