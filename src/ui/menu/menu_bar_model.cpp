/*
 * Turns the voice state and window visibility into a snapshot of icon symbol and menu entries that
 * can be compared with an earlier one. The symbol is only a key: menuBarIcon chooses it and
 * trayIconFor later maps it to a bundled image, so both lists must name the same symbols. No state
 * is kept between calls.
 */
#include "ui/menu/menu_bar_model.h"

namespace kh {

std::string_view menuBarIcon(const VoiceInputState& state) {
    switch (state.kind) {
        case VoiceInputState::Kind::idle:
            return "waveform.circle";
        case VoiceInputState::Kind::recording:
            return "mic.fill";
        case VoiceInputState::Kind::processing:
            return "ellipsis.circle";
        case VoiceInputState::Kind::error:
            return "exclamationmark.triangle";
    }
    // Reached only when kind holds none of the four values above.
    return "waveform.circle";
}

MenuBarSnapshot buildMenuBar(const MenuBarInput& input, const Translate& tr) {
    MenuBarSnapshot s;
    s.iconSymbol = std::string(menuBarIcon(input.voiceState));
    const bool recording = input.voiceState.is(VoiceInputState::Kind::recording);
    const bool processing = input.voiceState.is(VoiceInputState::Kind::processing);
    // Fields are command, separator, title, enabled. While processing, recording is false, so the
    // third entry reads "开始录音" but is disabled.
    s.entries = {
        {MenuCommand::toggleWindow, false, tr(input.windowShown ? "隐藏面板" : "显示面板"), true},
        {MenuCommand::none, true, {}, false},
        {MenuCommand::toggleRecording, false, tr(recording ? "停止录音" : "开始录音"),
         input.voiceManagerAvailable && !processing},
        {MenuCommand::none, true, {}, false},
        {MenuCommand::quit, false, tr("退出"), true},
    };
    return s;
}

std::string_view trayIconFor(std::string_view symbol) {
    struct Pair {
        std::string_view symbol;
        std::string_view icon;
    };
    static constexpr Pair kIcons[] = {
        {"waveform.circle", ":/kh/tray/idle.svg"},
        {"mic.fill", ":/kh/tray/recording.svg"},
        {"ellipsis.circle", ":/kh/tray/processing.svg"},
        {"exclamationmark.triangle", ":/kh/tray/error.svg"},
    };
    for (const auto& p : kIcons) {
        if (p.symbol == symbol) return p.icon;
    }
    // Row 0 doubles as the fallback, so idle must stay first.
    return kIcons[0].icon;
}

}  // namespace kh
