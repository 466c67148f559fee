#pragma once
// Localised text for QML: `L10n.tr(key)` and a `revision` that changes with the interface
// language, so a binding written as `L10n.tr("状态", L10n.revision)` refreshes on a change.

#include <QObject>
#include <QString>

namespace kh {

class AppLanguageSettings;

class L10nBridge : public QObject {
    Q_OBJECT
    Q_PROPERTY(qint64 revision READ revision NOTIFY revisionChanged)
public:
    explicit L10nBridge(AppLanguageSettings* settings, QObject* parent = nullptr);
    qint64 revision() const;
    // `revision` is only there to make QML bindings depend on it.
    Q_INVOKABLE QString tr(const QString& key, qint64 revision = 0) const;

signals:
    void revisionChanged();

private:
    AppLanguageSettings* settings_;
};

}  // namespace kh
