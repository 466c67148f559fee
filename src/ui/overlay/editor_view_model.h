#pragma once
// Everything the editor panel view shows, decided here: its width and text sizes from the font
// scale, the title bar's icon, text, colour and chips, which body shows, the height of the text
// area, and what a key in the text field does. The QML view only lays these out.

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QObject>
#include <QString>
#include <QVariantList>

#include "ui/overlay/level_meter_ticker.h"

namespace kh {

class Clock;
class OverlayState;
class SettingsStore;

class EditorViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the overlay's panel factory")
    Q_PROPERTY(double panelWidth READ panelWidth NOTIFY changed)
    Q_PROPERTY(double fontSize READ fontSize NOTIFY changed)
    Q_PROPERTY(double editorHeight READ editorHeight NOTIFY editorHeightChanged)
    Q_PROPERTY(double cornerRadius READ cornerRadius CONSTANT)
    Q_PROPERTY(QString statusIcon READ statusIcon NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(QColor statusColor READ statusColor NOTIFY changed)
    Q_PROPERTY(bool showBadge READ showBadge NOTIFY changed)
    Q_PROPERTY(QString badgeName READ badgeName NOTIFY changed)
    Q_PROPERTY(QColor badgeColor READ badgeColor NOTIFY changed)
    Q_PROPERTY(bool showSource READ showSource NOTIFY changed)
    Q_PROPERTY(QString sourceLabel READ sourceLabel NOTIFY changed)
    Q_PROPERTY(bool showRetry READ showRetry NOTIFY changed)
    Q_PROPERTY(QString body READ body NOTIFY changed)
    Q_PROPERTY(bool errorShowsEditor READ errorShowsEditor NOTIFY changed)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)
    Q_PROPERTY(QString placeholderText READ placeholderText NOTIFY changed)
    Q_PROPERTY(bool placeholderProcessing READ placeholderProcessing NOTIFY changed)
    Q_PROPERTY(QString draftRichText READ draftRichText NOTIFY changed)
    Q_PROPERTY(QString retryTooltip READ retryTooltip NOTIFY changed)
    Q_PROPERTY(QString closeTooltip READ closeTooltip NOTIFY changed)
    Q_PROPERTY(QVariantList bars READ bars NOTIFY barsChanged)
public:
    EditorViewModel(OverlayState& state, SettingsStore& settings, Clock& clock, QObject* parent = nullptr);
    ~EditorViewModel() override;

    double fontScale() const;
    double panelWidth() const;
    double fontSize() const { return 13.0 * fontScale(); }
    double editorHeight() const { return editorHeight_; }
    double cornerRadius() const { return 12.0; }
    // "meter", "spinner", "check" or "warning".
    QString statusIcon() const;
    QString statusText() const;
    QColor statusColor() const;
    bool showBadge() const;
    QString badgeName() const;
    QColor badgeColor() const;
    bool showSource() const;
    QString sourceLabel() const;
    bool showRetry() const;
    // "error", "draft", "editor" or "placeholder".
    QString body() const;
    bool errorShowsEditor() const;
    QString errorMessage() const;
    QString placeholderText() const;
    bool placeholderProcessing() const;
    // The committed text followed by the live draft (dimmed after committed text), as styled text.
    QString draftRichText() const;
    QString retryTooltip() const;
    QString closeTooltip() const;
    // The title bar's meter: 14 tall, bars at least 3.
    QVariantList bars() const;
    // The panel is on screen (the meter moves only then).
    void setPanelVisible(bool visible);

    // The live draft's measured height: the text area follows it between 36 × f and 132 × f; an
    // unchanged height is not reported again.
    Q_INVOKABLE void reportDraftHeight(double measured);
    // The text field's measured height (used height plus its insets): every report reaches the
    // state's height callback on the next turn, changed or not.
    Q_INVOKABLE void reportEditorHeight(double measured);

    // What a key in the text field does (overlay::EditorKeyAction as a number).
    Q_INVOKABLE int keyAction(int qtKey, int qtModifiers, bool composing) const;
    Q_INVOKABLE void submit();
    Q_INVOKABLE void escape();
    Q_INVOKABLE void close();
    Q_INVOKABLE void retry();

signals:
    void changed();
    void editorHeightChanged();
    void barsChanged();

private:
    void setEditorHeight(double height);
    void updateMeterTimer();
    OverlayState& state_;
    SettingsStore& settings_;
    Clock& clock_;
    double editorHeight_ = 36.0;
    bool panelVisible_ = false;
    overlay::LevelMeterTicker meter_;
};

}  // namespace kh
