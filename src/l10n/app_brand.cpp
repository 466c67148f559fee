#include "l10n/app_brand.h"

#include "l10n/app_l10n.h"

namespace kh::AppBrand {

const std::string& displayName() {
    static const std::string name = AppL10n::tr("BM 声澜助手");
    return name;
}

}  // namespace kh::AppBrand
