#pragma once
// The AI prompt maker sheet: the user's request and the instruction copied to the clipboard.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QVariantMap>

#include <functional>
#include <string>

namespace kh {

class Clipboard;

class SceneAIMakerModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the scene-mode manager")
    Q_PROPERTY(QString request READ request WRITE setRequest NOTIFY changed)
    Q_PROPERTY(bool canCopy READ canCopy NOTIFY changed)
    Q_PROPERTY(QVariantMap texts READ texts NOTIFY textsChanged)

public:
    SceneAIMakerModel(Clipboard& clipboard, std::function<void()> importAction, QObject* parent = nullptr);

    QString request() const { return request_; }
    void setRequest(const QString& request);
    bool canCopy() const;
    QVariantMap texts() const;

    // Replaces the clipboard with the instruction; false when the clipboard did not take it.
    Q_INVOKABLE bool copyInstruction();
    Q_INVOKABLE void importGenerated();
    Q_INVOKABLE void done();

signals:
    void changed();
    void textsChanged();
    void closeRequested();

private:
    Clipboard& clipboard_;
    std::function<void()> importAction_;
    QString request_;
};

}  // namespace kh
