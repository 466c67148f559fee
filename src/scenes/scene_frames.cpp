/*
 * Builds what a device screen says in a chosen language and then packs it into byte frames. A
 * presentation comes first, either from a scene mode's own copy or from fixed catalogue keys and
 * small built-in tables; an encoder then writes its texts field by field after an opcode. Byte
 * limits are applied only while encoding, so a presentation can hold longer text than the device
 * gets. An action screen is one frame, while the application switcher is a sequence that has to
 * keep its order.
 */
#include "scenes/scene_frames.h"

#include <algorithm>
#include <array>

#include "l10n/device_i18n.h"
#include "scenes/device_configuration_frame.h"

namespace kh {

namespace {

// Limits count UTF-8 bytes, not characters: 24 bytes hold 24 ASCII letters but only 8 Chinese
// characters of three bytes each.
constexpr std::size_t kTitleBytes = 24;
constexpr std::size_t kLineBytes = 48;

// Column of a language in the three-entry tables below, which run English, simplified,
// traditional; the enum has to number its languages in that order. Larger values are clamped to 2,
// so they pick the last column instead of reading past the array.
std::size_t index(DeviceDisplayLanguage language) {
    return std::min<std::size_t>(std::size_t(language), 2);
}

// Works on its own copy, so encode() can pass a const presentation's lines. One line gains two
// empty ones; five lose the last two.
std::vector<std::string> threeLines(std::vector<std::string> lines) {
    lines.resize(3);
    return lines;
}

// Shared builder of the catalogue screens: the title, three lines and footer are each looked up by
// key in the same language.
DeviceActionModePresentation fixed(std::uint8_t token, std::string_view titleKey,
                                   std::array<std::string_view, 3> lineKeys, std::string_view footerKey,
                                   DeviceDisplayLanguage language) {
    DeviceActionModePresentation p;
    p.token = token;
    p.title = DeviceI18n::action(titleKey, language);
    for (auto key : lineKeys)
        p.lines.push_back(DeviceI18n::action(key, language));
    p.footer = DeviceI18n::action(footerKey, language);
    return p;
}

}  // namespace

DeviceActionModePresentation DeviceActionModePresentation::scene(
    const SceneModeDefinition& mode, std::uint8_t token, DeviceDisplayLanguage language,
    const std::optional<MusicNowPlayingMetadata>& nowPlaying) {
    // The copy arrives normalised, with a trimmed title and exactly three lines. A title of spaces
    // alone is therefore empty here and gets the fallback.
    const SceneModeCopy copy = mode.copy.copyFor(language);
    DeviceActionModePresentation p;
    p.token = token;
    p.title = copy.title.empty() ? DeviceI18n::action("action.fallback_title", language) : copy.title;
    if (mode.builtInKind == SceneModeBuiltInKind::music && nowPlaying) {
        std::string rest;
        // Track title and artist take two of the three lines, so the first two menu lines are
        // joined into the last one and the third is dropped: "B Play" and "C Next" become "B Play
        // C Next".
        for (std::size_t i = 0; i < 2 && i < copy.lines.size(); ++i) {
            // Skipped before the separator is added, so an empty first line leaves no leading
            // space.
            if (copy.lines[i].empty()) continue;
            if (!rest.empty()) rest += ' ';
            rest += copy.lines[i];
        }
        p.lines = {nowPlaying->title, nowPlaying->artist, rest};
    } else {
        p.lines = copy.lines;
    }
    p.lines = threeLines(std::move(p.lines));
    p.footer = DeviceI18n::action("action.music.footer", language);
    return p;
}

// The literal token has to match the context for which builtInScreen() picks this screen; the same
// holds for the two builders below.
DeviceActionModePresentation DeviceActionModePresentation::customOne(DeviceDisplayLanguage language) {
    return fixed(1, "action.custom_one.title",
                 {"action.custom_one.b", "action.custom_one.c", "action.custom_one.d"},
                 "action.gesture_order", language);
}

DeviceActionModePresentation DeviceActionModePresentation::chatGPTApp(DeviceDisplayLanguage language) {
    return fixed(2, "action.codex.title", {"action.codex.b", "action.codex.c", "action.codex.d"},
                 "action.gesture_order", language);
}

DeviceActionModePresentation DeviceActionModePresentation::music(DeviceDisplayLanguage language) {
    return fixed(3, "action.music.title", {"action.music.b", "action.music.c", "action.music.d"},
                 "action.music.footer", language);
}

DeviceActionModePresentation DeviceActionModePresentation::noEnabledScenes(DeviceDisplayLanguage language) {
    static const std::array<std::string_view, 3> titles{"No scene modes", "无情景模式", "無情境模式"};
    static const std::array<std::string_view, 3> lines{"Enable one in KestreliaHost", "请在 Mac 设置",
                                                       "請在 Mac 設定"};
    DeviceActionModePresentation p;
    p.token = kNoEnabledScenesToken;
    p.title = std::string(titles[index(language)]);
    p.lines = {std::string(lines[index(language)]), "", ""};
    p.footer = DeviceI18n::action("action.music.footer", language);
    return p;
}

std::string ApplicationSwitcherPresentation::titleText(DeviceDisplayLanguage language) {
    static const std::array<std::string_view, 3> texts{"Switch Apps", "切换应用", "切換 App"};
    return std::string(texts[index(language)]);
}

std::string ApplicationSwitcherPresentation::footerText(DeviceDisplayLanguage language) {
    static const std::array<std::string_view, 3> texts{"D Rotate/Press  C Cancel", "D 旋转/单击  C 取消",
                                                       "D 旋轉/單擊  C 取消"};
    return std::string(texts[index(language)]);
}

namespace DeviceActionModeFrameEncoder {

std::vector<std::uint8_t> encode(const DeviceActionModePresentation& presentation) {
    // The order of the appends is the frame layout, so moving one changes what the device reads.
    std::vector<std::uint8_t> frame{kOpcode, presentation.token};
    appendUTF8Field(presentation.title, kTitleBytes, frame);
    // Padding here covers presentations filled in by hand: five texts are appended whatever the
    // number of lines, and the footer stays the fifth.
    for (const auto& line : threeLines(presentation.lines))
        appendUTF8Field(line, kLineBytes, frame);
    appendUTF8Field(presentation.footer, kLineBytes, frame);
    return frame;
}

std::optional<std::vector<std::uint8_t>> builtInScreen(DeviceActionContext context,
                                                       DeviceDisplayLanguage language) {
    switch (context) {
        case DeviceActionContext::customOne:
            return encode(DeviceActionModePresentation::customOne(language));
        case DeviceActionContext::chatGPTApp:
            return encode(DeviceActionModePresentation::chatGPTApp(language));
        case DeviceActionContext::music:
            return encode(DeviceActionModePresentation::music(language));
        case DeviceActionContext::home:
            // Home leaves the switch without a frame, as does a value outside the enum.
            break;
    }
    return std::nullopt;
}

}  // namespace DeviceActionModeFrameEncoder

namespace ApplicationSwitcherFrameEncoder {

// Gives n + 2 frames that share the request id; the third byte tells header, item and end apart.
// With 40 names, n is 32, the items are numbered 0 to 31 and 34 frames result. The cap also lets
// the count and index fit in one byte.
std::vector<std::vector<std::uint8_t>> encode(const ApplicationSwitcherPresentation& p) {
    const std::size_t n = std::min(p.items.size(), kMaxItems);
    std::vector<std::vector<std::uint8_t>> frames;
    std::vector<std::uint8_t> header{kOpcode, p.requestID, 0x00, std::uint8_t(n), p.selectedIndex};
    appendUTF8Field(p.title, kTitleBytes, header);
    appendUTF8Field(p.footer, kLineBytes, header);
    frames.push_back(std::move(header));
    for (std::size_t i = 0; i < n; ++i) {
        std::vector<std::uint8_t> item{kOpcode, p.requestID, 0x01, std::uint8_t(i)};
        appendUTF8Field(p.items[i], kLineBytes, item);
        frames.push_back(std::move(item));
    }
    // Sent for an empty list too, which then consists of the header and this frame.
    frames.push_back({kOpcode, p.requestID, 0x02});
    return frames;
}

}  // namespace ApplicationSwitcherFrameEncoder

}  // namespace kh
