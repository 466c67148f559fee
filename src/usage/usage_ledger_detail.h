#pragma once
// Internal to the usage ledger (usage_ledger.cpp, usage_ledger_report.cpp, usage_ledger_state.cpp):
// the arithmetic its scan and its report share, and how many bytes before a file's read offset
// identify what was read (taken by the scan, bounded when the stored state is read).

#include <cstdint>
#include <limits>

#include "usage/usage_ledger.h"

namespace kh::usage_ledger_detail {

constexpr std::uint32_t kCheckBytes = 256;

inline std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// The sum held at the signed 64-bit limits instead of wrapping.
inline std::int64_t add(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (__builtin_add_overflow(a, b, &out))
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return out;
}

inline void addSums(UsageLedger::CodexSums& to, const UsageLedger::CodexSums& s) {
    to.input = add(to.input, s.input);
    to.cached = add(to.cached, s.cached);
    to.output = add(to.output, s.output);
    to.reasoning = add(to.reasoning, s.reasoning);
    to.total = add(to.total, s.total);
}

}  // namespace kh::usage_ledger_detail
