#include "ui/overlay/overlay_palette.h"

#include <map>

namespace kh::overlay {

QColor opaqueOnPanel(const QColor& c) {
    const QColor panel(0x1C, 0x1C, 0x1E);
    const float a = c.alphaF();
    return QColor::fromRgbF(c.redF() * a + panel.redF() * (1 - a), c.greenF() * a + panel.greenF() * (1 - a),
                            c.blueF() * a + panel.blueF() * (1 - a));
}

QColor sessionColor(const QString& name) {
    static const std::map<QString, QColor> colors = {
        {QStringLiteral("red"), QColor(0xFF, 0x45, 0x3A)},
        {QStringLiteral("blue"), QColor(0x0A, 0x84, 0xFF)},
        {QStringLiteral("green"), QColor(0x32, 0xD7, 0x4B)},
        {QStringLiteral("yellow"), QColor(0xFF, 0xD6, 0x0A)},
        {QStringLiteral("orange"), QColor(0xFF, 0x9F, 0x0A)},
        {QStringLiteral("purple"), QColor(0xBF, 0x5A, 0xF2)},
        {QStringLiteral("cyan"), QColor(0x64, 0xD2, 0xFF)},
        {QStringLiteral("magenta"), QColor(0xFF, 0x37, 0xC3)},
        {QStringLiteral("pink"), QColor(0xFF, 0x37, 0x5F)},
        {QStringLiteral("white"), QColor(0xFF, 0xFF, 0xFF)},
        {QStringLiteral("gray"), QColor(0x98, 0x98, 0x9D)},
    };
    const auto it = colors.find(name);
    return it == colors.end() ? colors.at(QStringLiteral("gray")) : it->second;
}

}  // namespace kh::overlay
