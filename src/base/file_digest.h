#pragma once
// SHA-256 of a file on disk, read in pieces of 1 MiB so a file of hundreds of megabytes is never
// held in memory. Only a regular file is read, never one reached through a link. Blocking: run it
// off the main thread for anything large.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/file_read.h"

namespace kh {

struct FileDigest {
    std::optional<std::array<std::uint8_t, 32>> sha256;  // set when the whole file was read
    // Why it could not be opened (none when it was, or when SHA-256 itself is not available).
    OpenedFile::Failure openFailure = OpenedFile::Failure::none;
    int errorNumber = 0;  // errno of the failed open or read
    bool ok() const { return sha256.has_value(); }
    // 64 lower-case hexadecimal digits; empty when not ok.
    std::string hex() const;
};

FileDigest fileSha256(const std::filesystem::path& file);

}  // namespace kh
