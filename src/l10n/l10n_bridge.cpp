/*
 * Passes text lookups and the language revision on to QML.
 */
#include "l10n/l10n_bridge.h"

#include "l10n/app_l10n.h"
#include "l10n/app_language_settings.h"

namespace kh {

L10nBridge::L10nBridge(AppLanguageSettings* settings, QObject* parent)
    : QObject(parent), settings_(settings) {
    if (settings_)
        connect(settings_, &AppLanguageSettings::revisionChanged, this, &L10nBridge::revisionChanged);
}

qint64 L10nBridge::revision() const {
    // Without settings the revision stays 0 and no change signal is connected, yet lookups still
    // work.
    return settings_ ? settings_->revision() : 0;
}

QString L10nBridge::tr(const QString& key, qint64) const {
    return AppL10n::qtr(key);
}

}  // namespace kh
