#include "ui/history/history_rows.h"

#include "l10n/app_l10n.h"
#include "l10n/retranslate.h"

namespace kh::history_row {

bool inProgress(const RecognitionRecord& r) {
    return r.phase == ProcessingPhase::receiving || r.phase == ProcessingPhase::asrProcessing ||
           r.phase == ProcessingPhase::llmProcessing;
}

bool failing(const RecognitionRecord& r) {
    return r.phase == ProcessingPhase::failed || !r.isSuccess;
}

bool copyable(const RecognitionRecord& r) {
    return r.phase == ProcessingPhase::completed && r.isSuccess && !r.text.empty();
}

ThemeColor dotColor(const RecognitionRecord& r) {
    if (inProgress(r)) return ThemeColor::orange;
    if (failing(r)) return ThemeColor::red;
    return ThemeColor::green;
}

MainText mainText(const RecognitionRecord& r) {
    const auto error = [&r] {
        return MainText{MainText::Style::error,
                        r.errorMessage ? retranslate(*r.errorMessage) : AppL10n::tr("处理失败"), 0};
    };
    if (r.phase == ProcessingPhase::failed || !r.isSuccess) return error();
    if (r.phase == ProcessingPhase::completed) {
        if (r.text.empty()) return {MainText::Style::emptyResult, AppL10n::tr("（空结果）"), 0};
        return {MainText::Style::text, r.text, 4};
    }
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
    if (copyable(r)) return Action::copy;
    if (failing(r) && r.hasWavData) return retrying ? Action::spinner : Action::retry;
    return Action::none;
}

CopyLook copyLook(bool copied, bool copyFailed, bool hovered) {
    CopyLook look;
    look.symbol = copied ? "checkmark" : copyFailed ? "exclamationmark.triangle" : "doc.on.doc";
    if (copied) {
        look.color = ThemeColor::green;
        look.opacity = 1;
    } else if (copyFailed) {
        look.color = ThemeColor::red;
        look.opacity = 1;
    } else {
        look.color = ThemeColor::secondary;
        look.opacity = hovered ? 1 : 0.55;
    }
    // The check mark alone tells a copy that went through; the help stays on what the button does.
    look.help = copyFailed ? AppL10n::tr("复制失败") : AppL10n::tr("复制到剪贴板");
    return look;
}

}  // namespace kh::history_row
