#pragma once
// The devices' GATT profile: the voice service with its audio, control, status and
// permission-request characteristics, and the stick's firmware-update service. UUIDs are the
// upper-case text the Bluetooth port uses.

#include <string_view>

namespace kh::MoorPanelBLE {

inline constexpr std::string_view audioServiceUUID = "19B10000-E8F2-537E-4F6C-D104768A1214";
inline constexpr std::string_view audioDataCharUUID = "19B10001-E8F2-537E-4F6C-D104768A1214";
inline constexpr std::string_view controlCharUUID = "19B10002-E8F2-537E-4F6C-D104768A1214";
inline constexpr std::string_view claudeStatusCharUUID = "19B10003-E8F2-537E-4F6C-D104768A1214";
inline constexpr std::string_view permRequestCharUUID = "19B10004-E8F2-537E-4F6C-D104768A1214";
inline constexpr std::string_view otaServiceUUID = "19B10010-E8F2-537E-4F6C-D104768A1214";
inline constexpr std::string_view otaControlCharUUID = "19B10011-E8F2-537E-4F6C-D104768A1214";
inline constexpr std::string_view otaDataCharUUID = "19B10012-E8F2-537E-4F6C-D104768A1214";
inline constexpr std::string_view otaStatusCharUUID = "19B10013-E8F2-537E-4F6C-D104768A1214";

}  // namespace kh::MoorPanelBLE
