#pragma once
// The bundled symbols (SVGs under :/kh/ui/kit/symbols, named like the system symbols the views ask
// for) drawn in one colour: "image://symbol/<name>?<colour>@<pixels>" gives the symbol that many
// pixels square (else at the requested size) tinted with the colour ("#rrggbb" or "#aarrggbb";
// black without one). An unknown name gives an
// empty image of the requested size, so a missing symbol leaves a gap instead of a broken view.

#include <QQuickImageProvider>

namespace kh {

class SymbolImageProvider : public QQuickImageProvider {
public:
    SymbolImageProvider();
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;

    // Whether a symbol of that name is bundled.
    static bool hasSymbol(const QString& name);
};

}  // namespace kh
