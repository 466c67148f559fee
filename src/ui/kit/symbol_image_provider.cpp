/*
 * Draws a bundled SVG as an image in one colour. An id is taken apart from its end (pixels,
 * colour, name), the name is checked before it becomes a resource path, and the drawing's alpha
 * then masks the tint.
 */
#include "ui/kit/symbol_image_provider.h"

#include <QColor>
#include <QFile>
#include <QPainter>
#include <QSvgRenderer>

namespace kh {

namespace {
QString symbolPath(const QString& name) {
    return QStringLiteral(":/kh/ui/kit/symbols/") + name + QStringLiteral(".svg");
}
}  // namespace

SymbolImageProvider::SymbolImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

bool SymbolImageProvider::hasSymbol(const QString& name) {
    // Names are plain dotted words; anything else (a path, "..") is not a symbol.
    for (const QChar c : name)
        if (!(c.isLetterOrNumber() || c == QLatin1Char('.'))) return false;
    // The loop accepts an empty name, so it is ruled out here.
    return !name.isEmpty() && QFile::exists(symbolPath(name));
}

QImage SymbolImageProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize) {
    // For "gear?#ff0000@32", pixels is 32 and rest is "gear?#ff0000"; a malformed number reads as
    // 0.
    const qsizetype at = id.lastIndexOf(QLatin1Char('@'));
    const int pixels = at < 0 ? 0 : id.mid(at + 1).toInt();
    const QString rest = at < 0 ? id : id.left(at);
    const qsizetype query = rest.indexOf(QLatin1Char('?'));
    const QString name = query < 0 ? rest : rest.left(query);
    QColor tint = query < 0 ? QColor(Qt::black) : QColor(rest.mid(query + 1));
    if (!tint.isValid()) tint = Qt::black;
    QSize target(requestedSize.width() > 0 ? requestedSize.width() : 24,
                 requestedSize.height() > 0 ? requestedSize.height() : 24);
    // Sizes outside 1 to 512 leave the requested size in force.
    if (pixels > 0 && pixels <= 512) target = QSize(pixels, pixels);
    QImage image(target, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    if (size) *size = target;
    if (!hasSymbol(name)) return image;
    QSvgRenderer svg(symbolPath(name));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    svg.render(&painter, QRectF(QPointF(0, 0), QSizeF(target)));
    // SourceIn keeps the alpha already drawn and replaces its colour, so the fill must follow the
    // rendering.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), tint);
    return image;
}

}  // namespace kh
