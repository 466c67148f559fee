#pragma once
// The scene screens a device shows and their frames: the action mode 0x57 (token, title, three
// menu lines, footer) and the application switcher 0x5B (header, one frame per application, end).
// Pure: no input or output; texts are cut at whole characters to their byte limits.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "device/device_types.h"
#include "scenes/scene_mode.h"

namespace kh {

// Screen tokens besides the built-in contexts 1 to 3 and the user modes' 16 to 253.
inline constexpr std::uint8_t kNoEnabledScenesToken = 254;
inline constexpr std::uint8_t kApplicationSwitcherContext = 255;

struct MusicNowPlayingMetadata {
    std::string title;
    std::string artist;
    bool operator==(const MusicNowPlayingMetadata&) const = default;
};

struct DeviceActionModePresentation {
    std::uint8_t token = 0;
    std::string title;
    std::vector<std::string> lines;
    std::string footer;
    bool operator==(const DeviceActionModePresentation&) const = default;

    // A scene mode's screen: its copy in the language (the music mode shows the playing track
    // first), "action.fallback_title" for an empty title, the "action.music.footer" footer.
    static DeviceActionModePresentation scene(const SceneModeDefinition& mode, std::uint8_t token,
                                              DeviceDisplayLanguage language,
                                              const std::optional<MusicNowPlayingMetadata>& nowPlaying);
    static DeviceActionModePresentation customOne(DeviceDisplayLanguage language);
    static DeviceActionModePresentation chatGPTApp(DeviceDisplayLanguage language);
    static DeviceActionModePresentation music(DeviceDisplayLanguage language);
    static DeviceActionModePresentation noEnabledScenes(DeviceDisplayLanguage language);
};

struct ApplicationSwitcherPresentation {
    std::uint8_t requestID = 1;
    std::string title;
    std::vector<std::string> items;  // at most 32 application names
    std::uint8_t selectedIndex = 0;
    std::string footer;
    bool operator==(const ApplicationSwitcherPresentation&) const = default;

    // The switcher screen's title and footer in a device language.
    static std::string titleText(DeviceDisplayLanguage language);
    static std::string footerText(DeviceDisplayLanguage language);
};

namespace DeviceActionModeFrameEncoder {
inline constexpr std::uint8_t kOpcode = 0x57;
// 0x57, token, title (24 bytes), the first three of the lines padded with empty ones (48 bytes
// each), footer (48 bytes).
std::vector<std::uint8_t> encode(const DeviceActionModePresentation& presentation);
// The frame of a built-in context's screen (custom one, ChatGPT, music; token = context) in
// `language`; none for home.
std::optional<std::vector<std::uint8_t>> builtInScreen(DeviceActionContext context,
                                                       DeviceDisplayLanguage language);
}  // namespace DeviceActionModeFrameEncoder

namespace ApplicationSwitcherFrameEncoder {
inline constexpr std::uint8_t kOpcode = 0x5B;
inline constexpr std::size_t kMaxItems = 32;
// Header (0x5B id 00 n selected title footer), items (0x5B id 01 i name), end (0x5B id 02).
std::vector<std::vector<std::uint8_t>> encode(const ApplicationSwitcherPresentation& presentation);
}  // namespace ApplicationSwitcherFrameEncoder

}  // namespace kh
