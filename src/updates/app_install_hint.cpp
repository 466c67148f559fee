/*
 * Maps the install kind fixed at build time to the instruction shown for a downloaded release.
 */
#include "updates/app_install_hint.h"

#include "l10n/app_l10n.h"

#ifndef KH_INSTALL_KIND
// Applies only when the build defines no kind.
#define KH_INSTALL_KIND "source"
#endif

namespace kh {

AppInstallKind builtInstallKind() {
    return installKindFromText(KH_INSTALL_KIND);
}

AppInstallKind installKindFromText(std::string_view text) {
    return text == "deb" ? AppInstallKind::debianPackage : AppInstallKind::source;
}

std::string appInstallHint(AppInstallKind kind, const std::string& fileName) {
    switch (kind) {
        case AppInstallKind::debianPackage:
            return AppL10n::tr("在更新文件夹中运行 sudo apt install ./%@ 完成安装", fileName);
        case AppInstallKind::source:
            // Shares the return below, so a value outside the enum also gets the source
            // instruction.
            break;
    }
    return AppL10n::tr("解压 %@（或更新源码检出）后运行 scripts/run", fileName);
}

}  // namespace kh
