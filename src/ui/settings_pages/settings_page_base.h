#pragma once
// What every settings page's view model shares: one `changed` signal for its published values and
// the language revision the settings frame rebuilds the page on.

#include <QtQml/qqmlregistration.h>
#include <QObject>

namespace kh {

class SettingsPageBase : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    // Grows after every language change once the texts are in the new language.
    Q_PROPERTY(int languageRevision READ languageRevision NOTIFY languageRevisionChanged)
public:
    explicit SettingsPageBase(QObject* parent = nullptr);
    int languageRevision() const { return languageRevision_; }

signals:
    void changed();
    void languageRevisionChanged();

private:
    int languageRevision_ = 0;
};

}  // namespace kh
