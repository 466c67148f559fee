#pragma once
// Pure parsers of the Linux /proc texts the process table reads (exposed for tests), and the
// table over a /proc-like folder of one's choice.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process_table.h"

namespace kh {

namespace procfs {

struct StatFields {
    int pid = 0;
    std::string comm;
    char state = '?';
    int ppid = 0;
    std::uint64_t startTicks = 0;  // clock ticks after boot
};

// One /proc/<pid>/stat line; the command name may hold blanks and parentheses.
std::optional<StatFields> parseStat(std::string_view text);
// /proc/<pid>/cmdline: NUL-separated arguments.
std::vector<std::string> parseCmdline(std::string_view bytes);
// The real uid from /proc/<pid>/status ("Uid:\t<real>\t<effective>...").
std::optional<unsigned> parseStatusUid(std::string_view text);
// "btime <seconds>" from /proc/stat.
std::optional<std::int64_t> parseBootTime(std::string_view text);
// Unix start time from boot time and start ticks.
std::int64_t startTimeSeconds(std::int64_t bootTime, std::uint64_t startTicks, long ticksPerSecond);

}  // namespace procfs

// The table over `root` laid out like /proc. `afterFirstRead` (tests) runs between reading a
// process's stat and the rest of its files.
// For tests: a table over a made-up /proc.
std::unique_ptr<ProcessTable> makeProcTableAt(std::filesystem::path root,
                                              std::function<void(int pid)> afterFirstRead = {});

}  // namespace kh
