#pragma once
// The fixed action texts shown on a device, in the three device languages.

#include "l10n/app_language.h"

#include <array>
#include <map>
#include <string>
#include <string_view>

namespace kh::DeviceI18n {

using Catalog = std::map<std::string, std::string, std::less<>>;

// English, Simplified Chinese, Traditional Chinese (indexed by the DeviceDisplayLanguage number).
const std::array<Catalog, 3>& actionCatalogs();

// The text in `language`, else the English text, else the key itself.
std::string action(std::string_view key, DeviceDisplayLanguage language);

}  // namespace kh::DeviceI18n
