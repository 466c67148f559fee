/*
 * Resolves colour roles and surface colours for the light and dark appearance, and holds the one
 * Theme that C++ and every QML engine share. The colours are computed on each read from a single
 * dark flag, so changing the flag and emitting one signal refreshes them all.
 */
#include "ui/kit/theme.h"

#include <QQmlEngine>

namespace kh {

QColor withAlpha(QColor c, double alpha) {
    c.setAlphaF(static_cast<float>(alpha));
    return c;
}

QColor themeColor(ThemeColor role, bool dark) {
    // The system colours of the two appearances (labels as opaque greys on the window colour).
    switch (role) {
        case ThemeColor::primary:
            return dark ? QColor(0xF2, 0xF2, 0xF7) : QColor(0x1D, 0x1D, 0x1F);
        case ThemeColor::secondary:
            return dark ? QColor(0x98, 0x98, 0x9F) : QColor(0x6E, 0x6E, 0x73);
        case ThemeColor::tertiary:
            return dark ? QColor(0x6C, 0x6C, 0x72) : QColor(0x9A, 0x9A, 0xA0);
        // The accent is the same colour as blue, so a change here alters both roles.
        case ThemeColor::accent:
        case ThemeColor::blue:
            return dark ? QColor(0x0A, 0x84, 0xFF) : QColor(0x00, 0x7A, 0xFF);
        case ThemeColor::red:
            return dark ? QColor(0xFF, 0x45, 0x3A) : QColor(0xFF, 0x3B, 0x30);
        case ThemeColor::orange:
            return dark ? QColor(0xFF, 0x9F, 0x0A) : QColor(0xF2, 0x8C, 0x00);
        case ThemeColor::green:
            return dark ? QColor(0x32, 0xD7, 0x4B) : QColor(0x28, 0xA7, 0x45);
        case ThemeColor::purple:
            return dark ? QColor(0xBF, 0x5A, 0xF2) : QColor(0xAF, 0x52, 0xDE);
        case ThemeColor::yellow:
            return dark ? QColor(0xFF, 0xD6, 0x0A) : QColor(0xC9, 0x9A, 0x00);
    }
    // Reached only by a value outside the enum; the result is an invalid QColor.
    return {};
}

Theme::Theme(QObject* parent) : QObject(parent) {}

Theme& Theme::instance() {
    static Theme* theme = new Theme;  // lives as long as the process; engines only borrow it
    return *theme;
}

Theme* Theme::create(QQmlEngine*, QJSEngine*) {
    Theme* theme = &instance();
    // Must be set before the engine receives the pointer: otherwise an engine could delete the
    // instance while C++ and other engines still use it.
    QQmlEngine::setObjectOwnership(theme, QQmlEngine::CppOwnership);
    return theme;
}

void Theme::setDark(bool dark) {
    // Setting the same value emits nothing, so bindings are not evaluated again needlessly.
    if (dark == dark_) return;
    // Stored before the signal, because bindings read the colours again while it is emitted.
    dark_ = dark;
    emit changed();
}

QColor Theme::window() const {
    return dark_ ? QColor(0x1E, 0x1E, 0x20) : QColor(0xF5, 0xF5, 0xF7);
}

QColor Theme::bar() const {
    return dark_ ? QColor(0x2A, 0x2A, 0x2D) : QColor(0xFF, 0xFF, 0xFF);
}

QColor Theme::separator() const {
    return dark_ ? QColor(0x3A, 0x3A, 0x3D) : QColor(0xD8, 0xD8, 0xDC);
}

}  // namespace kh
