#pragma once
// The two number formats of the usage views: dollar amounts and token counts. Both always write a
// point as the decimal separator and never depend on the process locale (std::to_chars).

#include <cstdint>
#include <string>

namespace kh {

struct AIProviderQuotaCard {
    // "$1.5K" from 1000 up, else "$12.30" ("$-1.00" for -1). Not a number or infinite reads as 0.
    static std::string currency(double amount);
    // "1.50B", "2.35M", "12.3K", else the whole number ("999", "-5").
    static std::string compact(std::int64_t count);
};

}  // namespace kh
