/*
 * Converts between the language choice and its stored text, and reduces a choice to one of three
 * device languages. A stored override that names a language decides at once; otherwise a language
 * identifier is sorted by its prefix. The last function feeds that rule with the setting, the
 * system languages and the one table AppL10n would pick for them.
 */
#include "l10n/app_language.h"

#include "base/settings.h"
#include "l10n/app_l10n.h"

#include <algorithm>
#include <cctype>

namespace kh {

std::string_view rawValue(AppLanguage language) {
    switch (language) {
        case AppLanguage::system:
            return "";
        case AppLanguage::zhHans:
            return "zh-Hans";
        case AppLanguage::zhHant:
            return "zh-Hant";
        case AppLanguage::en:
            return "en";
    }
    return "";
}

std::optional<AppLanguage> appLanguageFromRaw(std::string_view raw) {
    for (AppLanguage l : kAllAppLanguages) {
        if (rawValue(l) == raw) return l;
    }
    return std::nullopt;
}

DeviceDisplayLanguage deviceDisplayLanguageForIdentifier(std::string_view identifier) {
    std::string lower(identifier);
    // The lambda takes unsigned char because tolower is undefined for negative values other than
    // EOF.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // These come before the plain "zh" test, which would claim them too. They match hyphenated
    // forms, so zh-HK is traditional and zh-CN falls on to simplified.
    for (std::string_view prefix : {"zh-hant", "zh-tw", "zh-hk", "zh-mo"}) {
        if (lower.starts_with(prefix)) return DeviceDisplayLanguage::traditionalChinese;
    }
    if (lower.starts_with("zh")) return DeviceDisplayLanguage::simplifiedChinese;
    return DeviceDisplayLanguage::english;
}

DeviceDisplayLanguage deviceDisplayLanguageFor(std::optional<std::string> storedOverride,
                                               const std::vector<std::string>& preferredLocalizations,
                                               const std::vector<std::string>& systemLanguages) {
    if (storedOverride) {
        if (auto lang = appLanguageFromRaw(*storedOverride)) {
            switch (*lang) {
                case AppLanguage::zhHans:
                    return DeviceDisplayLanguage::simplifiedChinese;
                case AppLanguage::zhHant:
                    return DeviceDisplayLanguage::traditionalChinese;
                case AppLanguage::en:
                    return DeviceDisplayLanguage::english;
                // An empty stored text lands here and is treated like no override.
                case AppLanguage::system:
                    break;
            }
        }
    }
    std::string first = "en";
    if (!preferredLocalizations.empty())
        first = preferredLocalizations.front();
    else if (!systemLanguages.empty())
        first = systemLanguages.front();
    return deviceDisplayLanguageForIdentifier(first);
}

DeviceDisplayLanguage selectedDeviceDisplayLanguage() {
    const auto stored = SettingsStore::standard().optionalString("appLanguageOverride");
    const auto system = AppL10n::systemLanguages();
    std::vector<std::string> preferred;
    // Using the matched table keeps the device in step with the interface: fr-FR, zh-TW gives
    // zh-Hant here, while the first system language alone would give English.
    if (auto table = AppL10n::preferredLocalizationFor(system)) preferred.push_back(*table);
    return deviceDisplayLanguageFor(stored, preferred, system);
}

}  // namespace kh
