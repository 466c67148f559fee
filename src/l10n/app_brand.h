#pragma once
// The product's display name in the interface language of the moment (read it again after a
// language change; it is never kept).

#include <string>

namespace kh::AppBrand {

std::string displayName();

}  // namespace kh::AppBrand
