#pragma once
// The interface language choice (`AppLanguage`, stored under "appLanguageOverride") and the rule
// that derives from it the coarser language of texts sent to a device (`DeviceDisplayLanguage`,
// one of the device types).

#include "device/device_types.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kh {

enum class AppLanguage { system, zhHans, zhHant, en };

inline constexpr std::array<AppLanguage, 4> kAllAppLanguages{AppLanguage::system, AppLanguage::zhHans,
                                                             AppLanguage::zhHant, AppLanguage::en};

// "" for system, "zh-Hans", "zh-Hant", "en".
std::string_view rawValue(AppLanguage language);
// Exactly the four raw values (case-sensitive); anything else, "system" included, is none.
std::optional<AppLanguage> appLanguageFromRaw(std::string_view raw);

// The rule on a language identifier (lower-cased first): "zh-hant", "zh-tw", "zh-hk", "zh-mo"
// prefixes give traditional, any other "zh" prefix simplified, everything else English.
DeviceDisplayLanguage deviceDisplayLanguageForIdentifier(std::string_view identifier);

// The full choice: an override of zh-Hans, zh-Hant or en decides; otherwise the first of the
// application's preferred localisations, else the first system language, else "en".
DeviceDisplayLanguage deviceDisplayLanguageFor(std::optional<std::string> storedOverride,
                                               const std::vector<std::string>& preferredLocalizations,
                                               const std::vector<std::string>& systemLanguages);

// The device language now in force, read afresh from the standard settings and the system.
// Callable from any thread.
DeviceDisplayLanguage selectedDeviceDisplayLanguage();

}  // namespace kh
