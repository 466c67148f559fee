/*
 * Holds the chosen language in memory, writes each real change to the settings store and then
 * tells the listeners.
 */
#include "l10n/app_language_settings.h"

#include "base/settings.h"
#include "l10n/language_change.h"

namespace kh {

namespace {
constexpr const char* kOverrideKey = "appLanguageOverride";
}

AppLanguageSettings::AppLanguageSettings(SettingsStore& defaults, QObject* parent)
    : QObject(parent), defaults_(defaults) {
    if (auto stored = defaults_.optionalString(kOverrideKey)) {
        // Unknown stored text counts as following the system; the stored value itself is left
        // alone.
        selected_ = appLanguageFromRaw(*stored).value_or(AppLanguage::system);
    }
}

void AppLanguageSettings::setSelectedLanguage(AppLanguage language) {
    if (language == selected_) return;
    selected_ = language;
    // Storing and counting come before the signals, because slots that look texts up again read
    // the setting, and the bridge's bindings read the revision.
    defaults_.set(kOverrideKey, std::string(rawValue(language)));
    ++revision_;
    emit selectedLanguageChanged();
    emit revisionChanged();
    emit LanguageChange::instance().changed();
}

QString AppLanguageSettings::selectedLanguageRaw() const {
    const auto raw = rawValue(selected_);
    return QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size()));
}

void AppLanguageSettings::setSelectedLanguageRaw(const QString& raw) {
    if (auto language = appLanguageFromRaw(raw.toStdString())) setSelectedLanguage(*language);
}

}  // namespace kh
