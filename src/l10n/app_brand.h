#pragma once
// The product's display name, translated once on first use and kept for the life of the process.

#include <string>

namespace kh::AppBrand {

const std::string& displayName();

}  // namespace kh::AppBrand
