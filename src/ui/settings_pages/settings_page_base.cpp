/*
 * A language change first republishes the page's values, then grows the revision, so the rebuild
 * comes last.
 */
#include "ui/settings_pages/settings_page_base.h"

#include "l10n/language_change.h"

namespace kh {

SettingsPageBase::SettingsPageBase(QObject* parent) : QObject(parent) {
    connect(&LanguageChange::instance(), &LanguageChange::changed, this, [this] {
        emit changed();
        ++languageRevision_;
        emit languageRevisionChanged();
    });
}

}  // namespace kh
