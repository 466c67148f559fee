#pragma once
// SHA-256 of a file on disk, read in pieces of at most 1 MiB, so a release of hundreds of
// megabytes is never held in memory. Blocking: run it off the main thread.

#include <filesystem>
#include <optional>
#include <string>

namespace kh {

// 64 lower-case hexadecimal digits; absent with `error` set when the file cannot be opened or read
// (a link or anything but a regular file is refused).
std::optional<std::string> fileSha256Hex(const std::filesystem::path& file, std::string& error);

}  // namespace kh
