#pragma once
// Which computer microphone a device push-to-talk records with, or why none can be used.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "voice/voice_types.h"

namespace kh {

struct MicSourceResolver {
    // Pure. Rules in order: mode `device` -> use the device's microphone; no devices ->
    // unavailable "无可用系统麦克风"; a preferred UID -> the first device with it, else unavailable
    // "所选系统麦克风已不可用"; otherwise the device whose id is the system default, else the first.
    // Messages pass through the interface language.
    static MicSourceResolution resolve(MicSourceMode mode, const std::string& preferredUID,
                                       const std::vector<AudioInputDevice>& devices,
                                       std::optional<std::uint32_t> systemDefaultID);
};

}  // namespace kh
