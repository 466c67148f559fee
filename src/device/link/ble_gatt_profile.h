#pragma once
// The device's GATT profile as the link uses it, and the device-kind name rules.

#include <string>
#include <string_view>

#include "device/protocol/gatt_profile.h"

namespace kh::LinkUUID {

// The profile as owned text, for building log lines.
inline const std::string audioServiceUUID{MoorPanelBLE::audioServiceUUID};
inline const std::string audioDataCharUUID{MoorPanelBLE::audioDataCharUUID};
inline const std::string controlCharUUID{MoorPanelBLE::controlCharUUID};
inline const std::string claudeStatusCharUUID{MoorPanelBLE::claudeStatusCharUUID};
inline const std::string permRequestCharUUID{MoorPanelBLE::permRequestCharUUID};
inline const std::string otaServiceUUID{MoorPanelBLE::otaServiceUUID};
inline const std::string otaControlCharUUID{MoorPanelBLE::otaControlCharUUID};
inline const std::string otaDataCharUUID{MoorPanelBLE::otaDataCharUUID};
inline const std::string otaStatusCharUUID{MoorPanelBLE::otaStatusCharUUID};

}  // namespace kh::LinkUUID

namespace kh {

// The pad kind: a name beginning with "Dialix", or whose lower-case form begins with "tonewand"
// or "kestreliatonewand" (the Tonewand stick counts as the pad kind).
bool isPadKindName(std::string_view name);
// A name whose lower-case form begins with "tonewand" or "kestreliatonewand".
bool isTonewandName(std::string_view name);

}  // namespace kh
