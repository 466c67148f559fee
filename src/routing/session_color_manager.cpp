#include "routing/session_color_manager.h"

#include <QLoggingCategory>

#include "base/settings.h"
#include "base/text_utf8.h"
#include "routing/session_colors.h"

Q_LOGGING_CATEGORY(lcSessionColor, "com.brightmoor.KestreliaHost.SessionColor")

namespace kh {

SessionColorManager::SessionColorManager(SettingsStore& settings) : settings_(settings) {
    const auto stored = settings_.raw("sessionColorMap");
    if (!stored || !stored->is_object()) return;
    for (const auto& [key, value] : stored->items())
        if (!value.is_string()) return;  // one foreign value: the whole map is ignored
    for (const auto& [key, value] : stored->items())
        map_[key] = value.get<std::string>();
    nextColorIndex_ = map_.size();
    long migrated = 0;
    for (auto& [key, color] : map_)
        if (color == "white") {
            color = "gray";
            ++migrated;
        }
    if (migrated > 0) {
        save();
        qCInfo(lcSessionColor, "Migrated %ld legacy white assignments → gray", migrated);
    }
}

void SessionColorManager::save() {
    Json object = Json::object();
    for (const auto& [key, color] : map_)
        object[key] = color;
    settings_.set("sessionColorMap", object);
}

std::string SessionColorManager::colorForSession(const std::string& sessionId,
                                                 std::optional<std::int64_t> pid) {
    if (!pid || *pid < 1) {
        if (const auto it = map_.find(sessionId); it != map_.end()) return it->second;
        const std::string color(session_colors::kWhiteSubstitutePool[nextColorIndex_ % 10]);
        ++nextColorIndex_;
        map_[sessionId] = color;
        save();
        qCInfo(lcSessionColor, "Color for %s → %s (round-robin, pid unknown)",
               utf8::firstCodePoints(sessionId, 8).c_str(), color.c_str());
        return color;
    }
    const std::string color(session_colors::colorNameForPid(*pid));
    if (const auto it = map_.find(sessionId); it != map_.end() && it->second == color) return color;
    map_[sessionId] = color;
    save();
    qCInfo(lcSessionColor, "Color for %s pid=%lld → %s (pid-formula)",
           utf8::firstCodePoints(sessionId, 8).c_str(), static_cast<long long>(*pid), color.c_str());
    return color;
}

std::uint8_t SessionColorManager::colorIndexForSession(const std::string& sessionId,
                                                       std::optional<std::int64_t> pid) {
    return session_colors::colorIndex(colorForSession(sessionId, pid));
}

QColor SessionColorManager::displayColor(const std::string& name) {
    if (name == "red") return QColor(255, 59, 48);
    if (name == "blue") return QColor(0, 122, 255);
    if (name == "green") return QColor(52, 199, 89);
    if (name == "yellow") return QColor(255, 204, 0);
    if (name == "orange") return QColor(255, 149, 0);
    if (name == "purple") return QColor(175, 82, 222);
    if (name == "cyan") return QColor(50, 173, 230);
    if (name == "pink") return QColor(255, 45, 85);
    if (name == "white") return QColor(255, 255, 255);
    if (name == "magenta") return QColor(255, 0, 255);
    return QColor(142, 142, 147);
}

QColor SessionColorManager::readableColor(const std::string& name, bool lightScheme) {
    if (lightScheme) {
        if (name == "white") return QColor::fromRgbF(0.55f, 0.55f, 0.55f);
        if (name == "yellow") return QColor::fromRgbF(0.72f, 0.55f, 0.0f);
        if (name == "cyan") return QColor::fromRgbF(0.0f, 0.5f, 0.65f);
    }
    return displayColor(name);
}

}  // namespace kh
