#pragma once
// Spoken dates (「二零二四年三月五日」, 「三月五号」, 「二零二四年」), clock times (「三点半」,
// 「下午三点零五」, 「十点三十分二十秒」) and a date directly followed by a time.

#include "textnorm/taggers.h"

#include <optional>
#include <string>

namespace kh::itn {

namespace TimeNormalize {
struct Match {
    std::size_t endIdx = 0;
    std::string output;
};
// A time starting at start (optional noon word, hour, minute, optional 分, optional second).
std::optional<Match> matchAt(const CharSeq& chars, std::size_t start, const ChineseITNConfig& config);
}  // namespace TimeNormalize

namespace DateNormalize {
struct MonthMatch {
    std::size_t end = 0;
    int month = 0;
};
struct DayMatch {
    std::size_t end = 0;
    int day = 0;
    char32_t terminator = 0;  // 日, 号 or 號
};
std::optional<MonthMatch> matchMonth(const CharSeq& chars, std::size_t start);
std::optional<DayMatch> matchDay(const CharSeq& chars, std::size_t start);
}  // namespace DateNormalize

}  // namespace kh::itn
