/*
 * Gives an input assistant failure its two texts: a fixed English name, found by using the kind's
 * number as an array index, and a user-facing sentence picked by a switch. The exception's
 * constructor hands the name to std::runtime_error, so what() yields the log name while
 * description() yields the sentence to display.
 */
#include "assist/input_assistant_failure.h"

#include <array>

#include "l10n/app_l10n.h"

namespace kh {

namespace {
// The order must follow the enumerators, because the position is the lookup key: tooLong has value
// 3 and so reads the fourth name. Reordering one side alone would log the wrong reason.
constexpr std::array<std::string_view, 12> kNames = {"inaccessible",  "secure",        "empty",
                                                     "tooLong",       "notConfigured", "noSkills",
                                                     "focusChanged",  "textChanged",   "replacementFailed",
                                                     "serviceFailed", "voiceEmpty",    "unconfirmed"};
}  // namespace

// Indexes without a range check, so kind must be one of the declared enumerators.
std::string_view toRaw(InputAssistantFailureKind kind) {
    return kNames[std::size_t(kind)];
}

// The Chinese sentences double as lookup keys for AppL10n::tr, so rewording one here also changes
// the key its translations are found by.
std::string InputAssistantFailure::description() const {
    switch (kind_) {
        case InputAssistantFailureKind::inaccessible:
            return AppL10n::tr("无法读取当前输入框，请检查辅助功能权限");
        case InputAssistantFailureKind::secure:
            return AppL10n::tr("密码等安全输入框不支持输入助理");
        case InputAssistantFailureKind::empty:
            return AppL10n::tr("当前输入框没有可处理的文字");
        case InputAssistantFailureKind::tooLong:
            return AppL10n::tr("文字超过 8000 字，请缩短后重试");
        case InputAssistantFailureKind::notConfigured:
            return AppL10n::tr("请先在设置 → 通用中配置快速 LLM");
        case InputAssistantFailureKind::noSkills:
            return AppL10n::tr("请先在设置 → 高级功能中启用输入助理技能");
        case InputAssistantFailureKind::focusChanged:
            return AppL10n::tr("输入焦点已变化，本次处理已取消");
        case InputAssistantFailureKind::textChanged:
            return AppL10n::tr("输入框内容已变化，本次处理已取消");
        case InputAssistantFailureKind::replacementFailed:
            return AppL10n::tr("无法替换输入框内容，原文已保留");
        case InputAssistantFailureKind::serviceFailed:
            return AppL10n::tr("快速 LLM 处理失败，请重试");
        case InputAssistantFailureKind::voiceEmpty:
            return AppL10n::tr("未识别到语音指令，请重试");
        case InputAssistantFailureKind::unconfirmed:
            return AppL10n::tr("已粘贴改写结果，但无法确认输入框内容，请检查");
    }
    return std::string(toRaw(kind_));
}

}  // namespace kh
