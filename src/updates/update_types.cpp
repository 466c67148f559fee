/*
 * Parses, prints and orders dotted versions as lists of signed 64-bit numbers. Parsing and
 * printing are not exact inverses: "+1.02" is stored as 1 and 2 and printed as "1.2".
 */
#include "updates/update_types.h"

#include <algorithm>
#include <charconv>

namespace kh {

std::optional<AppVersion> AppVersion::parse(std::string_view text) {
    AppVersion v;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        std::string_view piece =
            text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // Optional single sign, then ASCII digits only.
        std::string_view digits = piece;
        if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
        // Also rejects empty text, "1..2" and "1.": after a final dot, start equals the text's
        // length and the last piece is empty.
        if (digits.empty()) return std::nullopt;
        for (char c : digits)
            if (c < '0' || c > '9') return std::nullopt;
        // The digit check has already run, so removing "+" cannot let "+-5" through as -5.
        if (piece.front() == '+') piece.remove_prefix(1);  // from_chars accepts '-' but not '+'
        std::int64_t value = 0;
        const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
        // Digits alone do not guarantee a fit; a piece beyond the int64 range sets ec and rejects
        // the whole version.
        if (ec != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
        v.components.push_back(value);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return v;
}

std::string AppVersion::description() const {
    std::string out;
    for (std::size_t i = 0; i < components.size(); ++i) {
        if (i) out += '.';
        out += std::to_string(components[i]);
    }
    return out;
}

// Components compare as numbers, so 1.10 is above 1.9. The order is weak because 1.2 and 1.2.0 are
// equivalent although their lists and printed text differ.
std::weak_ordering operator<=>(const AppVersion& a, const AppVersion& b) {
    const std::size_t n = std::max(a.components.size(), b.components.size());
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t x = i < a.components.size() ? a.components[i] : 0;
        const std::int64_t y = i < b.components.size() ? b.components[i] : 0;
        if (x != y) return x <=> y;
    }
    return std::weak_ordering::equivalent;
}

}  // namespace kh
