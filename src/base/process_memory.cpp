/*
 * Turns the kernel's page counts for this process into bytes, then into text for a log line.
 * Parsing is separate from reading, so it needs only a text and a page size. Each failure travels
 * up as an empty optional and becomes "--" only at the last step.
 */
#include "base/process_memory.h"

#include <unistd.h>

#include <charconv>
#include <cstdio>

#include "base/file_read.h"

namespace kh {

namespace {

// The next decimal number after blanks; moves `at` past it.
std::optional<std::uint64_t> nextNumber(std::string_view text, std::size_t& at) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
        ++at;
    std::uint64_t value = 0;
    // from_chars accepts no sign for an unsigned type and reports a number beyond 64 bits as an
    // error, so both end as absent.
    const auto [end, ec] = std::from_chars(text.data() + at, text.data() + text.size(), value);
    if (ec != std::errc() || end == text.data() + at) return std::nullopt;
    at = static_cast<std::size_t>(end - text.data());
    return value;
}

}  // namespace

std::optional<std::uint64_t> residentBytesFromStatm(std::string_view statm, std::uint64_t pageSize) {
    std::size_t at = 0;
    if (!nextNumber(statm, at)) return std::nullopt;
    const auto resident = nextNumber(statm, at);
    // Dividing first detects overflow before the product is formed, and the zero test must precede
    // it. With 4096-byte pages, "5000 1234" gives 1234 * 4096 = 5054464 bytes, shown as "4.8".
    if (!resident || pageSize == 0 || *resident > UINT64_MAX / pageSize) return std::nullopt;
    return *resident * pageSize;
}

std::optional<std::uint64_t> residentMemoryBytes() {
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pageSize <= 0) return std::nullopt;
    // A /proc file reports size 0: read what it gives at offset 0.
    const OpenedFile file = openRegularFile("/proc/self/statm");
    if (!file.ok()) return std::nullopt;
    const auto text = readAt(file.fd.get(), 0, 256);
    if (!text) return std::nullopt;
    return residentBytesFromStatm(*text, static_cast<std::uint64_t>(pageSize));
}

std::string residentMemoryMB() {
    const auto bytes = residentMemoryBytes();
    if (!bytes) return "--";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(*bytes) / 1048576.0);
    return buf;
}

}  // namespace kh
