/*
 * Keeps at most one Qt translator installed, chosen when the object is built and checked again on
 * each language change.
 */
#include "l10n/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>

#include "base/debug_log.h"
#include "l10n/app_l10n.h"
#include "l10n/language_change.h"

namespace kh {

QtTranslations::QtTranslations(QObject* parent) : QObject(parent) {
    // Passing this as the context ends the connection when the object is destroyed.
    connect(&LanguageChange::instance(), &LanguageChange::changed, this, [this] { follow(); });
    follow();
}

QtTranslations::~QtTranslations() {
    if (translator_) QCoreApplication::removeTranslator(translator_.get());
}

QString QtTranslations::qtLocaleFor(const std::string& interfaceLanguage) {
    if (interfaceLanguage == "zh-Hans") return QStringLiteral("zh_CN");
    if (interfaceLanguage == "zh-Hant") return QStringLiteral("zh_TW");
    return {};
}

void QtTranslations::follow() {
    const QString wanted = qtLocaleFor(AppL10n::currentLanguage());
    // Nothing is reloaded while the locale stays the same; for English both sides are empty.
    if (wanted == installed_) return;
    // Qt holds only a raw pointer, so the translator is withdrawn before it is freed.
    if (translator_) QCoreApplication::removeTranslator(translator_.get());
    translator_.reset();
    // Cleared before loading, so that after a failed load the next language change tries again.
    installed_.clear();
    if (wanted.isEmpty()) return;
    auto next = std::make_unique<QTranslator>();
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (!next->load(QStringLiteral("qt_") + wanted, folder)) {
        DebugLog::log("[L10n] Qt translations for " + wanted.toStdString() + " not found in " +
                      folder.toStdString());
        return;
    }
    QCoreApplication::installTranslator(next.get());
    translator_ = std::move(next);
    installed_ = wanted;
}

}  // namespace kh
