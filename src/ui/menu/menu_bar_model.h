#pragma once
// What the tray item shows: the icon's symbol name and the five menu entries with their titles and
// enabled states, computed from the voice state and whether the main window is on screen. Pure.

#include "voice/voice_types.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kh {

enum class MenuCommand { none, toggleWindow, toggleRecording, quit };

struct MenuBarEntry {
    MenuCommand command = MenuCommand::none;  // none for separators
    bool separator = false;
    std::string title;
    bool enabled = false;
    bool operator==(const MenuBarEntry&) const = default;
};

struct MenuBarInput {
    VoiceInputState voiceState;
    bool windowShown = false;
    // The recording entry only works once a voice manager exists; until then it is disabled.
    bool voiceManagerAvailable = false;
};

struct MenuBarSnapshot {
    std::string iconSymbol;
    std::vector<MenuBarEntry> entries;
    bool operator==(const MenuBarSnapshot&) const = default;
};

using Translate = std::function<std::string(std::string_view)>;

// "waveform.circle", "mic.fill", "ellipsis.circle", "exclamationmark.triangle".
std::string_view menuBarIcon(const VoiceInputState& state);

MenuBarSnapshot buildMenuBar(const MenuBarInput& input, const Translate& tr);

// The bundled tray image shown for a symbol name, a Qt resource path (unknown symbols get the
// idle image). The images ship with the application: no desktop icon theme is needed.
std::string_view trayIconFor(std::string_view symbol);

}  // namespace kh
