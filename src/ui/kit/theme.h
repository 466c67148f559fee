#pragma once
// The one theme of every window: system colours for the light and the dark appearance, text sizes,
// paddings and radii. QML reads it as the `Theme` singleton of the kit module; C++ view models use
// `Theme::instance()` and `ThemeColor` so a rule can name a colour without knowing the appearance.

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QObject>

class QQmlEngine;
class QJSEngine;

namespace kh {

// A colour by its role; resolved against the current appearance.
enum class ThemeColor { primary, secondary, tertiary, accent, red, orange, green, blue, purple, yellow };

// `c` with its alpha set to `alpha` (0…1).
QColor withAlpha(QColor c, double alpha);
// The colour of a role in the light or the dark appearance.
QColor themeColor(ThemeColor role, bool dark);

class Theme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY changed)
    Q_PROPERTY(QColor window READ window NOTIFY changed)
    Q_PROPERTY(QColor bar READ bar NOTIFY changed)
    Q_PROPERTY(QColor separator READ separator NOTIFY changed)
    Q_PROPERTY(QColor primary READ primary NOTIFY changed)
    Q_PROPERTY(QColor secondary READ secondary NOTIFY changed)
    Q_PROPERTY(QColor tertiary READ tertiary NOTIFY changed)
    Q_PROPERTY(QColor accent READ accent NOTIFY changed)
    Q_PROPERTY(QColor red READ red NOTIFY changed)
    Q_PROPERTY(QColor orange READ orange NOTIFY changed)
    Q_PROPERTY(QColor green READ green NOTIFY changed)
    Q_PROPERTY(QColor blue READ blue NOTIFY changed)
    Q_PROPERTY(QColor purple READ purple NOTIFY changed)
    // Panels: the primary colour at 5.5 % with a 12 % outline.
    Q_PROPERTY(QColor panelFill READ panelFill NOTIFY changed)
    Q_PROPERTY(QColor panelStroke READ panelStroke NOTIFY changed)
    // Chips and capsules: the primary colour at 8 %.
    Q_PROPERTY(QColor chipFill READ chipFill NOTIFY changed)
    // Floating surfaces (toasts): the bar colour at 96 %, over a shadow of black at 25 %.
    Q_PROPERTY(QColor floatingFill READ floatingFill NOTIFY changed)
    Q_PROPERTY(QColor shadow READ shadow CONSTANT)
    // Text and symbols on an accent-coloured fill.
    Q_PROPERTY(QColor onAccent READ onAccent CONSTANT)
    // Text sizes in pixels, paddings and the corner radius of panels.
    Q_PROPERTY(int headline READ headlineSize CONSTANT)
    Q_PROPERTY(int body READ bodySize CONSTANT)
    Q_PROPERTY(int subheadline READ subheadlineSize CONSTANT)
    Q_PROPERTY(int caption READ captionSize CONSTANT)
    Q_PROPERTY(int caption2 READ caption2Size CONSTANT)
    Q_PROPERTY(int padding READ paddingSize CONSTANT)
    Q_PROPERTY(int radius READ radiusSize CONSTANT)
    // The spacing scale: the gaps between items of a row or column and the margins inside them.
    // Views pick a step by name instead of writing a number.
    Q_PROPERTY(int spacingTiny READ spacingTiny CONSTANT)
    Q_PROPERTY(int spacingXSmall READ spacingXSmall CONSTANT)
    Q_PROPERTY(int spacingSmall READ spacingSmall CONSTANT)
    Q_PROPERTY(int spacingMedium READ spacingMedium CONSTANT)
    Q_PROPERTY(int spacingRegular READ spacingRegular CONSTANT)
    Q_PROPERTY(int spacingLarge READ spacingLarge CONSTANT)
    Q_PROPERTY(int spacingXLarge READ spacingXLarge CONSTANT)
    Q_PROPERTY(int spacingHuge READ spacingHuge CONSTANT)
    // The corner radius scale: small controls up to panels (`radius`) and sheets.
    Q_PROPERTY(int radiusSmall READ radiusSmall CONSTANT)
    Q_PROPERTY(int radiusMedium READ radiusMedium CONSTANT)
    Q_PROPERTY(int radiusLarge READ radiusLarge CONSTANT)
    Q_PROPERTY(int radiusXLarge READ radiusXLarge CONSTANT)
public:
    static Theme& instance();
    // The engine's singleton: the process-wide instance, owned by C++.
    static Theme* create(QQmlEngine*, QJSEngine*);

    bool dark() const { return dark_; }
    void setDark(bool dark);

    QColor color(ThemeColor role) const { return themeColor(role, dark_); }
    QColor window() const;
    QColor bar() const;
    QColor separator() const;
    QColor primary() const { return color(ThemeColor::primary); }
    QColor secondary() const { return color(ThemeColor::secondary); }
    QColor tertiary() const { return color(ThemeColor::tertiary); }
    QColor accent() const { return color(ThemeColor::accent); }
    QColor red() const { return color(ThemeColor::red); }
    QColor orange() const { return color(ThemeColor::orange); }
    QColor green() const { return color(ThemeColor::green); }
    QColor blue() const { return color(ThemeColor::blue); }
    QColor purple() const { return color(ThemeColor::purple); }
    QColor panelFill() const { return withAlpha(primary(), 0.055); }
    QColor panelStroke() const { return withAlpha(primary(), 0.12); }
    QColor chipFill() const { return withAlpha(primary(), 0.08); }
    QColor floatingFill() const { return withAlpha(bar(), 0.96); }
    QColor shadow() const { return QColor(0, 0, 0, 64); }
    QColor onAccent() const { return QColor(0xFF, 0xFF, 0xFF); }

    static constexpr int kHeadline = 14;
    static constexpr int kBody = 13;
    static constexpr int kSubheadline = 12;
    static constexpr int kCaption = 11;
    static constexpr int kCaption2 = 10;
    static constexpr int kPadding = 12;
    static constexpr int kRadius = 10;
    int headlineSize() const { return kHeadline; }
    int bodySize() const { return kBody; }
    int subheadlineSize() const { return kSubheadline; }
    int captionSize() const { return kCaption; }
    int caption2Size() const { return kCaption2; }
    int paddingSize() const { return kPadding; }
    int radiusSize() const { return kRadius; }

    static constexpr int kSpacingTiny = 2;
    static constexpr int kSpacingXSmall = 4;
    static constexpr int kSpacingSmall = 6;
    static constexpr int kSpacingMedium = 8;
    static constexpr int kSpacingRegular = 10;
    static constexpr int kSpacingLarge = 12;
    static constexpr int kSpacingXLarge = 16;
    static constexpr int kSpacingHuge = 24;
    int spacingTiny() const { return kSpacingTiny; }
    int spacingXSmall() const { return kSpacingXSmall; }
    int spacingSmall() const { return kSpacingSmall; }
    int spacingMedium() const { return kSpacingMedium; }
    int spacingRegular() const { return kSpacingRegular; }
    int spacingLarge() const { return kSpacingLarge; }
    int spacingXLarge() const { return kSpacingXLarge; }
    int spacingHuge() const { return kSpacingHuge; }

    static constexpr int kRadiusSmall = 4;
    static constexpr int kRadiusMedium = 6;
    static constexpr int kRadiusLarge = 8;
    static constexpr int kRadiusXLarge = 12;
    int radiusSmall() const { return kRadiusSmall; }
    int radiusMedium() const { return kRadiusMedium; }
    int radiusLarge() const { return kRadiusLarge; }
    int radiusXLarge() const { return kRadiusXLarge; }

    // `color` with alpha `alpha`, for QML.
    Q_INVOKABLE QColor alpha(const QColor& color, double alpha) const { return withAlpha(color, alpha); }

signals:
    void changed();

private:
    explicit Theme(QObject* parent = nullptr);
    bool dark_ = false;
};

}  // namespace kh
