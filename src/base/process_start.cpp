#include "base/process_start.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>

#include "base/file_read.h"

namespace kh {

std::optional<unsigned long long> startTicksFromStat(std::string_view stat) {
    const auto close = stat.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view rest = stat.substr(close + 1);
    // Fields after the command name, numbered as in proc(5): 3 state, 4 ppid, ..., 22 starttime.
    for (int field = 3; field <= 22; ++field) {
        const auto begin = rest.find_first_not_of(' ');
        if (begin == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(begin);
        const auto end = std::min(rest.find_first_of(" \n"), rest.size());
        if (field == 22) {
            unsigned long long ticks = 0;
            const auto [at, ec] = std::from_chars(rest.data(), rest.data() + end, ticks);
            if (ec != std::errc() || at != rest.data() + end) return std::nullopt;
            return ticks;
        }
        rest.remove_prefix(end);
    }
    return std::nullopt;
}

std::optional<MonoTime> processStartTime() {
    // A /proc file reports size 0: read what it gives at offset 0.
    const OpenedFile file = openRegularFile("/proc/self/stat");
    if (!file.ok()) return std::nullopt;
    const auto stat = readAt(file.fd.get(), 0, 4096);
    if (!stat) return std::nullopt;
    const auto ticks = startTicksFromStat(*stat);
    const long perSecond = ::sysconf(_SC_CLK_TCK);
    if (!ticks || perSecond <= 0) return std::nullopt;
    // The start time counts from boot including suspended time (CLOCK_BOOTTIME); the monotonic
    // clock leaves suspended time out. Their difference now converts it.
    timespec boot{}, mono{};
    if (::clock_gettime(CLOCK_BOOTTIME, &boot) != 0 || ::clock_gettime(CLOCK_MONOTONIC, &mono) != 0)
        return std::nullopt;
    using std::chrono::nanoseconds;
    const auto asNs = [](const timespec& t) { return nanoseconds(t.tv_sec * 1'000'000'000LL + t.tv_nsec); };
    const nanoseconds suspended = asNs(boot) - asNs(mono);
    const nanoseconds sinceBoot(static_cast<long long>(*ticks / perSecond) * 1'000'000'000LL +
                                static_cast<long long>(*ticks % perSecond) * 1'000'000'000LL / perSecond);
    return MonoTime(std::chrono::duration_cast<MonoTime::duration>(sinceBoot - suspended));
}

}  // namespace kh
