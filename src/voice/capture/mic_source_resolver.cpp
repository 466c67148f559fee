/*
 * Picks a microphone by a chain of early returns, where each rule relies on the earlier ones
 * having failed.
 */
#include "voice/capture/mic_source_resolver.h"

#include "l10n/app_l10n.h"

namespace kh {

MicSourceResolution MicSourceResolver::resolve(MicSourceMode mode, const std::string& preferredUID,
                                               const std::vector<AudioInputDevice>& devices,
                                               std::optional<std::uint32_t> systemDefaultID) {
    if (mode == MicSourceMode::device) return MicSourceResolution::useDevice();
    if (devices.empty()) return MicSourceResolution::unavailable(AppL10n::tr("无可用系统麦克风"));
    if (!preferredUID.empty()) {
        for (const auto& d : devices)
            if (d.uid == preferredUID) return MicSourceResolution::useSystem(d.id, d.name);
        // A missing preferred microphone is reported, never silently replaced by another one.
        return MicSourceResolution::unavailable(AppL10n::tr("所选系统麦克风已不可用"));
    }
    // A default id that is not in the list falls through to the first device.
    if (systemDefaultID) {
        for (const auto& d : devices)
            if (d.id == *systemDefaultID) return MicSourceResolution::useSystem(d.id, d.name);
    }
    // front() needs the empty-list check above.
    return MicSourceResolution::useSystem(devices.front().id, devices.front().name);
}

}  // namespace kh
