#pragma once
// Everything the capsule view shows, decided here: its sizes from the font scale, the status
// icon, the text and its colour, which buttons show, and the level meter's bars. The QML view
// only lays these out.

#include "ui/overlay/level_meter_ticker.h"
#include "ui/overlay/overlay_layout.h"

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QObject>
#include <QString>
#include <QVariantList>

#include <functional>

namespace kh {

class Clock;
class OverlayState;
class SettingsStore;

class CapsuleViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the overlay's panel factory")
    Q_PROPERTY(double textSize READ textSize NOTIFY changed)
    Q_PROPERTY(double spacing READ spacing NOTIFY changed)
    Q_PROPERTY(double margin READ margin NOTIFY changed)
    Q_PROPERTY(double capsuleHeight READ capsuleHeight NOTIFY changed)
    Q_PROPERTY(double radius READ radius NOTIFY changed)
    Q_PROPERTY(double waveMaxHeight READ waveMaxHeight NOTIFY changed)
    Q_PROPERTY(double waveWidth READ waveWidth NOTIFY changed)
    Q_PROPERTY(double barWidth READ barWidth NOTIFY changed)
    Q_PROPERTY(double barSpacing READ barSpacing NOTIFY changed)
    Q_PROPERTY(double textMaxWidth READ textMaxWidth NOTIFY changed)
    Q_PROPERTY(double buttonIconSize READ buttonIconSize NOTIFY changed)
    Q_PROPERTY(double checkSize READ checkSize NOTIFY changed)
    Q_PROPERTY(QString statusIcon READ statusIcon NOTIFY changed)
    Q_PROPERTY(QString displayText READ displayText NOTIFY changed)
    Q_PROPERTY(QColor textColor READ textColor NOTIFY changed)
    Q_PROPERTY(bool showCopy READ showCopy NOTIFY changed)
    Q_PROPERTY(bool showRetry READ showRetry NOTIFY changed)
    Q_PROPERTY(bool shown READ shown NOTIFY changed)
    Q_PROPERTY(QString copyTooltip READ copyTooltip NOTIFY changed)
    Q_PROPERTY(QString retryTooltip READ retryTooltip NOTIFY changed)
    Q_PROPERTY(bool showClose READ showClose NOTIFY changed)
    Q_PROPERTY(QString closeTooltip READ closeTooltip NOTIFY changed)
    Q_PROPERTY(QString spokenText READ spokenText NOTIFY changed)
    Q_PROPERTY(QVariantList bars READ bars NOTIFY barsChanged)
public:
    CapsuleViewModel(OverlayState& state, SettingsStore& settings, Clock& clock, QObject* parent = nullptr);
    ~CapsuleViewModel() override;

    overlay::CapsuleMetrics metrics() const;
    double textSize() const { return metrics().textSize; }
    double spacing() const { return metrics().spacing; }
    double margin() const { return metrics().margin; }
    double capsuleHeight() const { return metrics().height; }
    double radius() const { return metrics().radius; }
    double waveMaxHeight() const { return metrics().waveMaxHeight; }
    double waveWidth() const { return metrics().waveWidth; }
    double barWidth() const { return metrics().barWidth; }
    double barSpacing() const { return metrics().barSpacing; }
    double textMaxWidth() const { return metrics().textMaxWidth; }
    double buttonIconSize() const { return metrics().buttonIconSize; }
    double checkSize() const { return metrics().checkSize; }

    // "meter", "spinner", "check" or "warning".
    QString statusIcon() const;
    QString displayText() const;
    QColor textColor() const;
    bool showCopy() const;
    bool showRetry() const;
    bool shown() const;
    QString copyTooltip() const;
    QString retryTooltip() const;
    // The error phase has a close button (the capsule's way out by pointer; Escape by keyboard).
    bool showClose() const;
    QString closeTooltip() const;
    // What the capsule says to a screen reader: "录音中" while recording (not each partial
    // result), the recognising text, the result, or the error (or the undelivered text).
    QString spokenText() const;
    QVariantList bars() const;

    // Copy button: the text onto the clipboard, then the state's close callback.
    Q_INVOKABLE void copy();
    Q_INVOKABLE void retry();

    // Where copy() writes; the system clipboard when empty.
    std::function<void(const QString&)> writeClipboard;
    // The meter's motion (tests may replace its jitter).
    overlay::LevelMeter& meter() { return meter_.meter(); }

signals:
    void changed();
    void barsChanged();

private:
    void updateMeterTimer();
    OverlayState& state_;
    SettingsStore& settings_;
    overlay::LevelMeterTicker meter_;
};

}  // namespace kh
