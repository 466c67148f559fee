#pragma once
// The interface language override the user chose, observed by the views. `revision` grows by one
// on every change so that localised views can rebuild themselves; every change is also announced
// on LanguageChange, which the view models follow.

#include "l10n/app_language.h"

#include <QObject>

namespace kh {

class SettingsStore;

class AppLanguageSettings : public QObject {
    Q_OBJECT
    // The raw value of the selected language ("" follows the system).
    Q_PROPERTY(QString selectedLanguage READ selectedLanguageRaw WRITE setSelectedLanguageRaw NOTIFY
                   selectedLanguageChanged)
    Q_PROPERTY(qint64 revision READ revision NOTIFY revisionChanged)
public:
    explicit AppLanguageSettings(SettingsStore& defaults, QObject* parent = nullptr);

    AppLanguage selectedLanguage() const { return selected_; }
    // Writes the raw value under "appLanguageOverride" (the empty text for system) and bumps
    // `revision`; setting the current value does nothing.
    void setSelectedLanguage(AppLanguage language);
    qint64 revision() const { return revision_; }

    QString selectedLanguageRaw() const;
    // Unknown raw values are ignored.
    void setSelectedLanguageRaw(const QString& raw);

signals:
    void selectedLanguageChanged();
    void revisionChanged();

private:
    SettingsStore& defaults_;
    AppLanguage selected_ = AppLanguage::system;
    qint64 revision_ = 0;
};

}  // namespace kh
