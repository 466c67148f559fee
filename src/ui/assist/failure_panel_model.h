#pragma once
// The input assistant's failure panel: a dark translucent strip with one message of at most two
// lines, next to the field the assistant worked on (or near the top of the screen without one),
// gone after three seconds. A later message replaces the shown one and restarts the three seconds.
// The panel's size follows the message (220 to 420 px wide, 50 px high); its place comes from
// failure_panel::place on the work area the window side reports. Main thread only.

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QFont>
#include <QObject>
#include <QRectF>
#include <QString>

#include <functional>
#include <optional>

#include "base/clock.h"
#include "platform/accessibility.h"

namespace kh {

class FailurePanelModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the failure panel's window")
    Q_PROPERTY(QString message READ message NOTIFY changed)
    Q_PROPERTY(bool shown READ shown NOTIFY changed)
    // Where the panel goes on the screen (logical pixels) and its size.
    Q_PROPERTY(QRectF frame READ frame NOTIFY changed)
    Q_PROPERTY(double panelWidth READ panelWidth NOTIFY changed)
    Q_PROPERTY(double panelHeight READ panelHeight CONSTANT)
    // The message's box inside the panel.
    Q_PROPERTY(double labelX READ labelX CONSTANT)
    Q_PROPERTY(double labelY READ labelY CONSTANT)
    Q_PROPERTY(double labelWidth READ labelWidth NOTIFY changed)
    Q_PROPERTY(double labelHeight READ labelHeight CONSTANT)
    Q_PROPERTY(int maximumLineCount READ maximumLineCount CONSTANT)
    Q_PROPERTY(QFont font READ font CONSTANT)
    Q_PROPERTY(double radius READ radius CONSTANT)
    Q_PROPERTY(QColor fill READ fill CONSTANT)
    Q_PROPERTY(QColor stroke READ stroke CONSTANT)
    Q_PROPERTY(QColor textColor READ textColor CONSTANT)
public:
    static constexpr Millis kShownFor{3000};
    static constexpr double kLabelInset = 16;
    static constexpr double kLabelTop = 8;
    static constexpr double kLabelHeight = 34;

    // `workArea`: the screen's area without panels and docks, asked at every message; none: a
    // 1440 × 900 screen.
    FailurePanelModel(Clock& clock, std::function<std::optional<ScreenRect>()> workArea,
                      QObject* parent = nullptr);
    ~FailurePanelModel() override;

    // Shows `message` next to `field` (screen rectangle, y growing downwards) or, without one,
    // centred near the top of the work area.
    void show(const QString& message, std::optional<ScreenRect> field);
    void dismiss();

    QString message() const { return message_; }
    bool shown() const { return shown_; }
    QRectF frame() const { return frame_; }
    double panelWidth() const { return frame_.width(); }
    double panelHeight() const;
    QRectF labelRect() const;
    double labelX() const { return kLabelInset; }
    double labelY() const { return kLabelTop; }
    double labelWidth() const { return labelRect().width(); }
    double labelHeight() const { return kLabelHeight; }
    int maximumLineCount() const { return 2; }
    QFont font() const;
    double radius() const { return 12; }
    QColor fill() const;
    QColor stroke() const;
    QColor textColor() const;

    // The width the message takes on one line in the panel's font.
    double naturalWidth(const QString& message) const;

signals:
    void changed();

private:
    Clock& clock_;
    std::function<std::optional<ScreenRect>()> workArea_;
    QString message_;
    bool shown_ = false;
    QRectF frame_;
    std::optional<TimerId> dismissal_;
};

}  // namespace kh
