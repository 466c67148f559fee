/*
 * Gives agent sessions a colour name and turns such names into drawable colours. One map from
 * session id to name holds the assignments: the constructor loads it from the settings,
 * colorForSession adds or changes entries, and save writes the whole map back after a change. The
 * round-robin counter is shared by the sessions that arrive without a process id, so their colours
 * depend on the order of the calls. The two QColor lookups are static and touch neither the map
 * nor the settings.
 */
#include "routing/session_color_manager.h"

#include <QLoggingCategory>

#include <functional>
#include <map>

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
    // The round robin resumes after the stored entries, pid-derived ones included: with 3 stored,
    // the next new session without a pid gets kWhiteSubstitutePool[3], yellow.
    nextColorIndex_ = map_.size();
    long migrated = 0;
    // A stored white becomes gray, as neither path of colorForSession hands out white; the map is
    // written back only when something changed.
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
    // Without a usable pid a remembered colour wins, even one that an earlier call derived from a
    // pid; only an unknown session advances the round robin.
    if (!pid || *pid < 1) {
        if (const auto it = map_.find(sessionId); it != map_.end()) return it->second;
        // The modulus is the size of the pool, so the counter can keep growing: index 12 gives
        // entry 2, green.
        const std::string color(session_colors::kWhiteSubstitutePool[nextColorIndex_ % 10]);
        ++nextColorIndex_;
        map_[sessionId] = color;
        save();
        qCInfo(lcSessionColor, "Color for %s → %s (round-robin, pid unknown)",
               utf8::firstCodePoints(sessionId, 8).c_str(), color.c_str());
        return color;
    }
    // Pid 20 falls on white (20 mod 11 is 9) and takes pool entry 20 mod 10, red; pid 21 gives
    // gray directly (21 mod 11 is 10).
    const std::string color(session_colors::colorNameForPid(*pid));
    // The pid's colour outranks the remembered one, so a session first coloured by the round robin
    // can change once its pid is known. An equal colour returns early and spares the settings
    // write.
    if (const auto it = map_.find(sessionId); it != map_.end() && it->second == color) return color;
    map_[sessionId] = color;
    save();
    qCInfo(lcSessionColor, "Color for %s pid=%lld → %s (pid-formula)",
           utf8::firstCodePoints(sessionId, 8).c_str(), static_cast<long long>(*pid), color.c_str());
    return color;
}

std::uint8_t SessionColorManager::colorIndexForSession(const std::string& sessionId,
                                                       std::optional<std::int64_t> pid) {
    // Goes through the assignment, so asking for an index can also create and store an entry.
    return session_colors::colorIndex(colorForSession(sessionId, pid));
}

QColor SessionColorManager::displayColor(const std::string& name, bool lightScheme) {
    // The system colours of the two appearances, as the rest of the interface draws them.
    struct Pair {
        QRgb dark, light;
    };
    static const std::map<std::string, Pair, std::less<>> colors{
        {"red", {0xFF453A, 0xFF3B30}},     {"blue", {0x0A84FF, 0x007AFF}},   {"green", {0x32D74B, 0x28A745}},
        {"yellow", {0xFFD60A, 0xFFCC00}},  {"orange", {0xFF9F0A, 0xF28C00}}, {"purple", {0xBF5AF2, 0xAF52DE}},
        {"cyan", {0x64D2FF, 0x32ADE6}},    {"pink", {0xFF375F, 0xE0244A}},   {"white", {0xFFFFFF, 0xFFFFFF}},
        {"magenta", {0xFF37C3, 0xC81E96}}, {"gray", {0x98989F, 0x6E6E73}},
    };
    auto it = colors.find(name);
    // The table must keep its gray entry: the dereference below relies on this second lookup
    // finding it.
    if (it == colors.end()) it = colors.find("gray");
    return QColor(lightScheme ? it->second.light : it->second.dark);
}

QColor SessionColorManager::readableColor(const std::string& name, bool lightScheme) {
    if (lightScheme) {
        if (name == "white") return QColor::fromRgbF(0.55f, 0.55f, 0.55f);
        if (name == "yellow") return QColor::fromRgbF(0.72f, 0.55f, 0.0f);
        if (name == "cyan") return QColor::fromRgbF(0.0f, 0.5f, 0.65f);
    }
    return displayColor(name, lightScheme);
}

}  // namespace kh
