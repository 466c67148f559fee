#pragma once
// What the main window's toast shows: the fallback toast center's current toast as QML
// properties, and the close button's action.

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QObject>
#include <QString>

namespace kh {

class FallbackToastCenter;

class FallbackToastModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the composition root")
    Q_PROPERTY(bool shown READ shown NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
    Q_PROPERTY(QString glyph READ glyph NOTIFY changed)
    Q_PROPERTY(QColor tint READ tint NOTIFY changed)
    Q_PROPERTY(QColor borderColor READ borderColor NOTIFY changed)
public:
    explicit FallbackToastModel(FallbackToastCenter& center, QObject* parent = nullptr);

    bool shown() const;
    QString message() const;
    // The icon as a character: a heavy cross for the toasts that end the selection, a warning
    // triangle for the others.
    QString glyph() const;
    QColor tint() const;
    QColor borderColor() const;  // the tint at 24 % opacity

    Q_INVOKABLE void dismiss();

signals:
    void changed();

private:
    FallbackToastCenter& center_;
};

}  // namespace kh
