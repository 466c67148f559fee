/*
 * Serves fixed device texts from a compiled-in table with one row per key. The rows are turned
 * once, on first use, into three maps, one per language, and a lookup tries the wanted language,
 * then English, then returns the key.
 */
#include "l10n/device_i18n.h"

namespace kh::DeviceI18n {

namespace {

// One text in its three wordings; a new row needs all of them, since each pointer is made into a
// std::string, which may not be built from null.
struct Row {
    const char* key;
    const char* en;
    const char* hans;
    const char* hant;
};

// The middle dot in the gesture-order texts is U+00B7.
constexpr Row kRows[] = {
    {"action.fallback_title", "Mode", "模式", "模式"},
    {"action.hold_d", "Hold D", "长按D", "長按D"},
    {"action.gesture_order", "B/C order: tap \u00B7 double \u00B7 hold", "B/C 顺序: 单击\u00B7双击\u00B7长按",
     "B/C 順序: 單擊\u00B7雙擊\u00B7長按"},
    {"action.custom_one.title", "Custom mode 1", "自定义模式一", "自訂模式一"},
    {"action.custom_one.b", "B Up / PgUp / Delete", "B 上/PgUp/连删", "B 上/PgUp/連刪"},
    {"action.custom_one.c", "C Down / PgDn / Undo", "C 下/PgDn/撤销", "C 下/PgDn/復原"},
    {"action.custom_one.d", "D CW:Left CCW:Right Tap:Switch Hold:Exit", "D 顺转左逆转右/单击切换/长按退出",
     "D 順轉左逆轉右/單擊切換/長按退出"},
    {"action.codex.title", "ChatGPT App Mode", "ChatGPT App 模式", "ChatGPT App 模式"},
    {"action.codex.b", "B Next / New / Temp session", "B 下一个/新建/临时会话", "B 下一個/新增/暫時會話"},
    {"action.codex.c", "C Previous / Sidebar / Archive", "C 上一个/侧栏/归档会话", "C 上一個/側欄/封存會話"},
    {"action.codex.d", "D PgUp/PgDown Tap:Switch Hold:Exit", "D PgUp/PgDown/单击切换/长按退出",
     "D PgUp/PgDown/單擊切換/長按退出"},
    {"action.music.title", "Music Mode", "音乐播放模式", "音樂播放模式"},
    {"action.music.b", "B Play / Pause", "B 播放/暂停", "B 播放/暫停"},
    {"action.music.c", "C Next / - / Previous", "C 下一曲/-/上一曲", "C 下一首/-/上一首"},
    {"action.music.d", "D CCW:Volume- CW:Volume+", "D 左转音量-右转音量+", "D 左轉音量-右轉音量+"},
    {"action.music.footer", "D Tap:Switch Hold:Exit", "D 单击切换/长按退出", "D 單擊切換/長按退出"},
    {"action.music.controls", "B Play/Pause C Next/Hold:Previous", "B播放/暂停 C下一曲/长按上一曲",
     "B播放/暫停 C下一首/長按上一首"},
    {"action.music.now_playing_footer", "D Volume-/+ Tap:Switch Hold:Exit", "D音量-/+/单击切换/长按退出",
     "D音量-/+/單擊切換/長按退出"},
};

}  // namespace

const std::array<Catalog, 3>& actionCatalogs() {
    // A function-local static is initialised once even when threads race, and the maps are const
    // afterwards, so reading needs no lock.
    static const std::array<Catalog, 3> catalogs = [] {
        std::array<Catalog, 3> c;
        for (const Row& r : kRows) {
            // Positions 0, 1 and 2 must stay in the order of the DeviceDisplayLanguage numbers, as
            // action() indexes by them.
            c[0].emplace(r.key, r.en);
            c[1].emplace(r.key, r.hans);
            c[2].emplace(r.key, r.hant);
        }
        return c;
    }();
    return catalogs;
}

std::string action(std::string_view key, DeviceDisplayLanguage language) {
    const auto& catalogs = actionCatalogs();
    const auto& own = catalogs[static_cast<std::size_t>(language)];
    // For "action.hold_d" in Traditional Chinese this finds "長按D"; an unknown key misses here and
    // in English and comes back unchanged.
    if (auto it = own.find(key); it != own.end()) return it->second;
    if (auto it = catalogs[0].find(key); it != catalogs[0].end()) return it->second;
    return std::string(key);
}

}  // namespace kh::DeviceI18n
