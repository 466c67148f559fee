#pragma once
// When this process was made (its fork), on the monotonic clock every process of the system shares:
// the moment whoever started it asked for it, before the program was loaded and before it got any
// time on a busy machine.

#include <optional>
#include <string_view>

#include "base/clock.h"

namespace kh {

// The start time in clock ticks since boot from the text of /proc/<pid>/stat (field 22, after the
// command name in brackets, which may itself hold brackets and blanks); absent when the text does
// not have it.
std::optional<unsigned long long> startTicksFromStat(std::string_view stat);

// This process's start time; absent when /proc/self/stat cannot be read.
std::optional<MonoTime> processStartTime();

}  // namespace kh
