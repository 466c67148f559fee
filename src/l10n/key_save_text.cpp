/*
 * Picks one of three whole sentences by the kind of failure and whether the keyring gave a reason,
 * then looks it up in the interface language.
 */
#include "l10n/key_save_text.h"

#include "l10n/app_l10n.h"

namespace kh {

std::string keySaveFailureText(KeySaveFailure failure, const std::string& detail) {
    // The detail is not used here: only a refusal has a wording with a place for it.
    if (failure == KeySaveFailure::unavailable)
        return AppL10n::tr("密钥未能保存：没有可用的系统密钥环。已输入的密钥只在本次运行中有效。");
    // Without this case the text would show empty brackets.
    if (detail.empty())
        return AppL10n::tr("密钥未能保存：系统密钥环拒绝了保存。已输入的密钥只在本次运行中有效。");
    return AppL10n::tr("密钥未能保存：系统密钥环拒绝了保存（%@）。已输入的密钥只在本次运行中有效。", detail);
}

std::string keptInSettingsText(KeySaveFailure failure, const std::string& detail) {
    if (failure == KeySaveFailure::unavailable)
        return AppL10n::tr(
            "设置文件中的旧密钥未能移入系统密钥环：没有可用的系统密钥环。密钥仍留在设置文件中，下次启动时再试"
            "。");
    if (detail.empty())
        return AppL10n::tr(
            "设置文件中的旧密钥未能移入系统密钥环：系统密钥环拒绝了保存。密钥仍留在设置文件中，下次启动时再试"
            "。");
    return AppL10n::tr(
        "设置文件中的旧密钥未能移入系统密钥环：系统密钥环拒绝了保存（%@"
        "）。密钥仍留在设置文件中，下次启动时再试。",
        detail);
}

}  // namespace kh
