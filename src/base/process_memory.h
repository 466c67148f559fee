#pragma once
// How much memory this process holds in RAM, for the diagnostic log lines that follow a
// recording's streaming.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kh {

// The resident set in bytes from the text of /proc/<pid>/statm (pages: size, resident, ...) and the
// page size; absent when the text does not start with two page counts.
std::optional<std::uint64_t> residentBytesFromStatm(std::string_view statm, std::uint64_t pageSize);

// This process's resident set in bytes; absent when /proc/self/statm cannot be read.
std::optional<std::uint64_t> residentMemoryBytes();

// The resident set in MiB with one decimal ("12.3"), or "--" when it cannot be read.
std::string residentMemoryMB();

}  // namespace kh
