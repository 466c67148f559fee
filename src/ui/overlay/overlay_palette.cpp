/*
 * Flattens a translucent colour onto the panel's fill by mixing each channel in proportion to
 * alpha.
 */
#include "ui/overlay/overlay_palette.h"

namespace kh::overlay {

QColor opaqueOnPanel(const QColor& c) {
    const QColor panel(0x1C, 0x1C, 0x1E);
    const float a = c.alphaF();
    // White at alpha 0xD9 gives a red of about 221 out of 255.
    return QColor::fromRgbF(c.redF() * a + panel.redF() * (1 - a), c.greenF() * a + panel.greenF() * (1 - a),
                            c.blueF() * a + panel.blueF() * (1 - a));
}

}  // namespace kh::overlay
