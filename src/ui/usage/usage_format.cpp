/*
 * Writes amounts and counts as short text, choosing a suffix by size and leaving the rounding of
 * fractions to std::to_chars.
 */
#include "ui/usage/usage_format.h"

#include <charconv>
#include <cmath>

namespace kh {

namespace {

// `value` with `decimals` digits after the point, rounded to the nearest as printf does.
std::string fixed(double value, int decimals) {
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    // Fixed notation of a huge double can exceed 64 characters; to_chars then reports an error and
    // the text becomes "0".
    if (result.ec != std::errc()) return "0";
    return std::string(buffer, result.ptr);
}

}  // namespace

std::string AIProviderQuotaCard::currency(double amount) {
    if (!std::isfinite(amount)) amount = 0;
    if (amount >= 1000) return "$" + fixed(amount / 1000, 1) + "K";
    return "$" + fixed(amount, 2);
}

std::string AIProviderQuotaCard::compact(std::int64_t count) {
    const double n = double(count);
    // The largest unit is tested first, so 1,234,567 stops at "1.23M". Negative counts pass every
    // test and are written in full.
    if (count >= 1'000'000'000) return fixed(n / 1e9, 2) + "B";
    if (count >= 1'000'000) return fixed(n / 1e6, 2) + "M";
    if (count >= 1000) return fixed(n / 1e3, 1) + "K";
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, count);
    return std::string(buffer, result.ptr);
}

}  // namespace kh
