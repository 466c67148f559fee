#pragma once
// A colour per agent session, the same in the status tab, the exclusive badge and on the device:
// from the process id when known (colorNameForPid), else the next colour of a round robin. The
// assignments are remembered in the setting "sessionColorMap". Main thread only.

#include <QColor>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace kh {

class SettingsStore;

class SessionColorManager {
public:
    explicit SessionColorManager(SettingsStore& settings);

    std::string colorForSession(const std::string& sessionId, std::optional<std::int64_t> pid);
    // The colour's index in the assignable list (what a device is sent); 0 for an unknown name.
    std::uint8_t colorIndexForSession(const std::string& sessionId, std::optional<std::int64_t> pid);

    // The colour of a session colour name in the light or the dark appearance (gray for a name it
    // does not know): what the overlay's dot and every view draw a session in, through readableColor.
    static QColor displayColor(const std::string& name, bool lightScheme);
    // displayColor, with darker variants of white, yellow and cyan on a light background.
    static QColor readableColor(const std::string& name, bool lightScheme);

    const std::map<std::string, std::string>& colorMap() const { return map_; }

private:
    void save();

    SettingsStore& settings_;
    std::map<std::string, std::string> map_;
    std::size_t nextColorIndex_ = 0;
};

}  // namespace kh
