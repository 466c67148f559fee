#pragma once
// The rules of the settings pages as pure functions: the hotkey's label and warnings, the custom
// hotword counter, byte counts and percentages, the local model sets' texts and the product
// update row. The view models call these; the tests read them as tables.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "asr/models/asr_model_manager.h"
#include "updates/update_types.h"

namespace kh::settings_pages {

// "⌥" followed by the key's name, no space between ("⌥1", "⌥Space", "⌥Key(36)").
std::string hotkeyKeyLabel(std::int64_t keyCode);
// The label of the key the desktop bound, from its own name of it ("Alt+3" gives "⌥3", as above;
// any other combination as the desktop wrote it); the stored key's label where the desktop names
// none.
std::string boundHotkeyLabel(std::int64_t keyCode, const std::string& desktopDescription);
// A key label as a screen reader should speak it: the hotkey's modifier (the Left Alt key, shown
// as "⌥", a sign speech skips) named ("⌥1" gives "Left Alt 1"); any other label as it is.
std::string spokenHotkeyLabel(const std::string& label);

// The number of custom hotwords the voice manager will use from `text`, at most `limit`: the
// same entries as the hotword parser, found in one pass that stops at the limit.
int countHotwords(std::string_view text, int limit);
inline constexpr int kHotwordLimit = 20;

// A file size in decimal units, megabytes or gigabytes only ("233.4 MB", "1.23 GB").
std::string fileByteCount(std::int64_t bytes);
// The fraction as a whole percentage, cut toward zero, clamped to 0…100 (0.427 → 42).
int wholePercent(double fraction);

enum class ModelSet { offline, streaming };
// The state's status text ("离线模型下载中 42%", "失败: …"), localised.
std::string modelStateText(ModelSet set, const ModelDownloadState& state);

enum class DotTone { grey, orange, green, red };
DotTone modelStateTone(const ModelDownloadState& state);

struct ModelButtons {
    bool redownload = false;
    bool remove = false;
    bool download = false;
    bool operator==(const ModelButtons&) const = default;
};
// `downloadable`: the set can be fetched at all in this build (the streaming list needs a
// digest for every file); otherwise neither "下载模型" nor "重新下载" is offered, as they could
// only fail.
ModelButtons modelButtons(ModelSet set, const ModelDownloadState& state, bool downloadable = true);

// The status row of the product updates page: its text, whether it is the failure colour, the
// spinner, the progress bar with its percentage, and the button (none: empty).
struct UpdateRow {
    std::string text;
    bool failure = false;
    bool spinner = false;
    bool progress = false;
    double fraction = 0;
    std::string percent;
    enum class Action { none, check, download, reopen } action = Action::none;
    std::string button;
};
UpdateRow updateRow(const AppUpdateState& state);

}  // namespace kh::settings_pages
