#pragma once
// The overlay's colours on its dark translucent material.

#include <QColor>
#include <QString>

namespace kh::overlay {

inline QColor withAlpha(QColor c, double alpha) {
    c.setAlphaF(static_cast<float>(alpha));
    return c;
}
inline const QColor kOrange{0xFF, 0x9F, 0x0A};
inline const QColor kGreen{0x32, 0xD7, 0x4B};
inline const QColor kRed{0xFF, 0x45, 0x3A};
inline const QColor kPrimaryLabel{0xFF, 0xFF, 0xFF, 0xD9};
inline const QColor kSecondaryLabel{0xEB, 0xEB, 0xF5, 0x99};

// `c` laid over the panel's dark fill, as an opaque colour (for styled text, which has no alpha).
QColor opaqueOnPanel(const QColor& c);

}  // namespace kh::overlay
