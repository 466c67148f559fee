/*
 * Turns a key into the text of the interface language in force. A lookup takes a shared pointer to
 * the loaded tables, reads the stored override and the system languages, settles on a table name
 * and searches that table. The tables and the test languages sit in one state behind a mutex; the
 * tables are loaded by the first call that needs them. Since the pointer keeps its tables alive, a
 * lookup goes on without the lock even if a test swaps them.
 */
#include "l10n/app_l10n.h"

#include "base/json_util.h"
#include "base/settings.h"
#include "l10n/app_language.h"
#include "l10n/l10n_tables.h"

#include <QFile>
#include <QLocale>

#include <nlohmann/json.hpp>

#include <memory>
#include <mutex>

namespace kh {

namespace {

constexpr std::string_view kOverrideKey = "appLanguageOverride";
constexpr std::size_t kMaxTableBytes = 4u << 20;

// A resource that cannot be opened, is over 4 MiB or does not decode to an object gives an empty
// table. The caller still files it under its language, which then counts as present and shows the
// keys themselves.
AppL10n::Table loadTable(const QString& resource) {
    AppL10n::Table table;
    QFile file(resource);
    if (!file.open(QIODevice::ReadOnly) || file.size() > static_cast<qint64>(kMaxTableBytes)) return table;
    const QByteArray bytes = file.readAll();
    const json::DecodeResult doc =
        json::decodeObject(std::string_view(bytes.constData(), bytes.size()), kMaxTableBytes);
    if (!doc.value) return table;
    for (const auto& [key, value] : doc.value->items()) {
        // Entries that are not strings are dropped, so their keys show as they are.
        if (value.is_string()) table.emplace(key, value.get<std::string>());
    }
    return table;
}

struct State {
    std::mutex mutex;
    std::shared_ptr<const AppL10n::Tables> tables;
    std::optional<std::vector<std::string>> systemLanguagesOverride;
};

State& state() {
    static State s;
    return s;
}

// Loading runs under the lock, so threads that arrive together at the start share one load instead
// of each reading the resources.
std::shared_ptr<const AppL10n::Tables> currentTables() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.tables) {
        auto tables = std::make_shared<AppL10n::Tables>();
        for (AppLanguage l : kAllAppLanguages) {
            if (l == AppLanguage::system) continue;
            const QString name =
                QString::fromUtf8(rawValue(l).data(), static_cast<qsizetype>(rawValue(l).size()));
            const QString resource = QStringLiteral(":/l10n/%1.json").arg(name);
            if (QFile::exists(resource)) tables->emplace(std::string(rawValue(l)), loadTable(resource));
        }
        s.tables = std::move(tables);
    }
    return s.tables;
}

}  // namespace

std::shared_ptr<const AppL10n::Tables> loadedL10nTables() {
    return currentTables();
}

namespace {

// Changes ASCII letters only, whatever the locale, and makes "zh_TW" into "zh-tw", the hyphenated
// form that the prefix tests and the split below rely on.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c == '_') c = '-';
    }
    return out;
}

// The shipped language a system language identifier is served by, when that table exists.
std::optional<std::string> tableForLanguage(std::string_view language, const AppL10n::Tables& tables) {
    const std::string id = lower(language);
    std::string candidate;
    if (id.starts_with("zh")) {
        candidate = deviceDisplayLanguageForIdentifier(id) == DeviceDisplayLanguage::traditionalChinese
                        ? "zh-Hant"
                        : "zh-Hans";
    } else {
        // "en-US" gives "en"; without a hyphen find returns npos and the whole identifier is kept.
        candidate = id.substr(0, id.find('-'));
    }
    if (tables.contains(candidate)) return candidate;
    return std::nullopt;
}

}  // namespace

std::optional<std::string> AppL10n::preferredLocalizationFor(const std::vector<std::string>& languages,
                                                             const Tables& tables) {
    // The order of preference decides: fr-FR, zh-TW, en-US with the three shipped tables gives
    // zh-Hant, as no table serves French.
    for (const auto& language : languages) {
        if (auto table = tableForLanguage(language, tables)) return table;
    }
    return std::nullopt;
}

std::optional<std::string> AppL10n::preferredLocalizationFor(const std::vector<std::string>& languages) {
    return preferredLocalizationFor(languages, *currentTables());
}

std::optional<std::string> AppL10n::tableNameFor(const std::optional<std::string>& storedOverride,
                                                 const std::vector<std::string>& systemLanguages,
                                                 const Tables& tables) {
    if (storedOverride && !storedOverride->empty()) {
        const auto language = appLanguageFromRaw(*storedOverride);
        // An unknown value, or a language whose table is not loaded, falls through to the system
        // languages.
        if (language && *language != AppLanguage::system && tables.contains(*storedOverride)) {
            return *storedOverride;
        }
    }
    return preferredLocalizationFor(systemLanguages, tables);
}

std::string AppL10n::currentLanguage() {
    const auto tables = currentTables();
    const auto stored = SettingsStore::standard().optionalString(std::string(kOverrideKey));
    // Without a table for the system's languages the keys' own language shows: Simplified Chinese.
    return tableNameFor(stored, systemLanguages(), *tables).value_or("zh-Hans");
}

std::string AppL10n::tr(std::string_view key) {
    const auto tables = currentTables();
    const auto stored = SettingsStore::standard().optionalString(std::string(kOverrideKey));
    auto name = tableNameFor(stored, systemLanguages(), *tables);
    // Without a table for the system's languages the keys' own language shows: Simplified Chinese,
    // with the few texts its table words for this system.
    if (!name && tables->contains("zh-Hans")) name = "zh-Hans";
    if (!name) return std::string(key);
    // The name was checked against this same snapshot, so find cannot miss and needs no end test.
    const auto& table = tables->find(*name)->second;
    auto it = table.find(key);
    return it == table.end() ? std::string(key) : it->second;
}

std::vector<std::string> AppL10n::systemLanguages() {
    {
        // The copy is made while the lock is held; the system locale is asked only after it is
        // released.
        State& s = state();
        std::lock_guard lock(s.mutex);
        if (s.systemLanguagesOverride) return *s.systemLanguagesOverride;
    }
    std::vector<std::string> out;
    for (const QString& l : QLocale::system().uiLanguages())
        out.push_back(l.toStdString());
    return out;
}

void AppL10n::setTablesForTesting(std::optional<Tables> tables) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    // After a reset the next lookup loads the resources again.
    if (tables)
        s.tables = std::make_shared<const Tables>(std::move(*tables));
    else
        s.tables.reset();
}

void AppL10n::setSystemLanguagesForTesting(std::optional<std::vector<std::string>> languages) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.systemLanguagesOverride = std::move(languages);
}

}  // namespace kh
