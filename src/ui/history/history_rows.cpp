/*
 * Decides what the row of one record shows and offers, from the record's fields and the feedback
 * flags passed in. inProgress, failing and copyable classify the record, and dotColor and action
 * build on them. Nothing is kept between calls, and texts are translated as they are built, so a
 * caller gets a new language by asking again.
 */
#include "ui/history/history_rows.h"

#include "base/text_utf8.h"
#include "l10n/app_l10n.h"
#include "l10n/retranslate.h"

namespace kh::history_row {

bool inProgress(const RecognitionRecord& r) {
    return r.phase == ProcessingPhase::receiving || r.phase == ProcessingPhase::asrProcessing ||
           r.phase == ProcessingPhase::llmProcessing;
}

// A false isSuccess counts as failing in whatever phase the record is.
bool failing(const RecognitionRecord& r) {
    return r.phase == ProcessingPhase::failed || !r.isSuccess;
}

bool copyable(const RecognitionRecord& r) {
    return r.phase == ProcessingPhase::completed && r.isSuccess && !r.text.empty();
}

ThemeColor dotColor(const RecognitionRecord& r) {
    // Asked before failing, as the two can overlap: a record in llmProcessing with isSuccess false
    // is orange, not red.
    if (inProgress(r)) return ThemeColor::orange;
    if (failing(r)) return ThemeColor::red;
    return ThemeColor::green;
}

// The stored texts are matched exactly, so changing one where it is written means changing it
// here; others go to retranslate.
std::string failureText(std::string_view stored) {
    if (stored == "ASR Failed") return AppL10n::tr("语音识别失败");
    if (stored == "No Credentials") return AppL10n::tr("未配置识别凭证");
    if (stored == "Bad Audio") return AppL10n::tr("录音无法识别");
    if (stored == "Invalid URL") return AppL10n::tr("识别服务地址无效");
    if (stored == "Bad Response") return AppL10n::tr("识别服务的回答异常");
    if (stored == "ASR Timeout") return AppL10n::tr("语音识别超时");
    if (stored == "Server Error") return AppL10n::tr("识别服务出错");
    return retranslate(stored);
}

std::string copyName(const RecognitionRecord& r, std::string_view timeText) {
    // Enough of the text to tell the records apart, and the time for two records of one text; the
    // row's own text follows it.
    constexpr std::size_t kNamedCodePoints = 24;
    const std::string start = utf8::firstCodePoints(r.text, kNamedCodePoints);
    // Both sizes are in bytes and differ only if the text was cut: 24 code points get no ellipsis,
    // 25 do.
    return AppL10n::tr("复制“%@”（%@）", start.size() < r.text.size() ? start + "…" : start,
                       std::string(timeText));
}

std::string retryName(std::string_view timeText) {
    return AppL10n::tr("重试 %@ 的识别", std::string(timeText));
}

MainText mainText(const RecognitionRecord& r) {
    const auto error = [&r] {
        return MainText{MainText::Style::error,
                        r.errorMessage ? failureText(*r.errorMessage) : AppL10n::tr("处理失败"), 0};
    };
    // Tested first, so a failed record shows its error even when it also holds text.
    if (r.phase == ProcessingPhase::failed || !r.isSuccess) return error();
    if (r.phase == ProcessingPhase::completed) {
        if (r.text.empty()) return {MainText::Style::emptyResult, AppL10n::tr("（空结果）"), 0};
        return {MainText::Style::text, r.text, 4};
    }
    // From here the record is neither failed nor completed; until text arrives it yields a default
    // MainText.
    if (r.text.empty()) return {};
    return {MainText::Style::text, r.text, 3};
}

std::string sourceDisplayName(const RecognitionRecord& r) {
    if (r.sourceName && !r.sourceName->empty()) return retranslate(*r.sourceName);
    return r.source == RecognitionSource::bleDevice ? AppL10n::tr("设备") : AppL10n::tr("麦克风");
}

std::string methodText(const RecognitionRecord& r) {
    return r.asrMethod.empty() ? std::string() : retranslate(r.asrMethod);
}

std::string sourceSymbol(const RecognitionRecord& r) {
    return r.source == RecognitionSource::bleDevice ? "antenna.radiowaves.left.and.right" : "mic.fill";
}

Action action(const RecognitionRecord& r, bool retrying) {
    // A copyable record is never failing, so copy and retry cannot compete for the button.
    if (copyable(r)) return Action::copy;
    // Retrying needs the kept audio; a failure without it offers no action.
    if (failing(r) && r.hasWavData) return retrying ? Action::spinner : Action::retry;
    return Action::none;
}

CopyLook copyLook(bool copied, bool copyFailed, bool hovered) {
    CopyLook look;
    // Should both flags be set, copied wins here, in the colour and in the outcome.
    look.symbol = copied ? "checkmark" : copyFailed ? "exclamationmark.triangle" : "doc.on.doc";
    if (copied) {
        look.color = ThemeColor::green;
        look.opacity = 1;
    } else if (copyFailed) {
        look.color = ThemeColor::red;
        look.opacity = 1;
    } else {
        look.color = ThemeColor::secondary;
        // Hovering matters only at rest; both feedback states are fully opaque.
        look.opacity = hovered ? 1 : 0.55;
    }
    // The help stays on what the button does; the outcome, while the feedback shows, says what the
    // last press did (the row announces it).
    look.help = copyFailed ? AppL10n::tr("复制失败") : AppL10n::tr("复制到剪贴板");
    look.outcome = copied ? AppL10n::tr("已复制") : copyFailed ? AppL10n::tr("复制失败") : std::string();
    return look;
}

}  // namespace kh::history_row
