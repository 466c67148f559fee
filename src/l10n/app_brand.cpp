/*
 * Looks the product name up on every call and keeps no copy.
 */
#include "l10n/app_brand.h"

#include "l10n/app_l10n.h"

namespace kh::AppBrand {

std::string displayName() {
    return AppL10n::tr("BM 声澜助手");
}

}  // namespace kh::AppBrand
