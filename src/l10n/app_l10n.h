#pragma once
// Looking up the interface text for a key. Keys are the Simplified Chinese wording used in the
// source; the tables (one JSON object per language: zh-Hans, zh-Hant, en) are Qt resources under
// ":/l10n/<language>.json". The override under "appLanguageOverride" wins when its table exists;
// otherwise the table that best matches the system's preferred languages is used. A missing
// entry yields the key itself, so the Chinese wording shows whenever a translation is missing.

#include "l10n/l10n_format.h"

#include <QString>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kh {

class AppL10n {
public:
    using Table = std::map<std::string, std::string, std::less<>>;
    using Tables = std::map<std::string, Table, std::less<>>;

    // The text to show for `key`. Reads the setting on every call; callable from any thread.
    static std::string tr(std::string_view key);
    // The same with its "%@" placeholders filled in order (see l10n_format.h).
    template <typename... Args>
    static std::string tr(std::string_view key, const Args&... args) {
        return l10n::format(tr(key), args...);
    }
    static QString qtr(const QString& key) { return QString::fromStdString(tr(key.toStdString())); }

    // The table used with this stored override and these system languages: the override's table
    // when the override is one of the real languages and its table exists; else the best match
    // for the system languages; none means the keys themselves.
    static std::optional<std::string> tableNameFor(const std::optional<std::string>& storedOverride,
                                                   const std::vector<std::string>& systemLanguages,
                                                   const Tables& tables);
    // The shipped language (zh-Hans, zh-Hant, en) that best matches the given preferred languages,
    // taking the first language that any shipped table serves; none when no table fits.
    static std::optional<std::string> preferredLocalizationFor(const std::vector<std::string>& languages);
    static std::optional<std::string> preferredLocalizationFor(const std::vector<std::string>& languages,
                                                               const Tables& tables);

    // The interface language texts are shown in now: "zh-Hans", "zh-Hant" or "en".
    static std::string currentLanguage();

    // The system's preferred interface languages (QLocale::uiLanguages of the system locale).
    static std::vector<std::string> systemLanguages();

    // For tests: replace the loaded tables or the system languages (nullopt restores).
    static void setTablesForTesting(std::optional<Tables> tables);
    static void setSystemLanguagesForTesting(std::optional<std::vector<std::string>> languages);
};

}  // namespace kh
