#pragma once
// File steps of the model store, confined to the models folder: digests, folders made without
// following links, regular-file checks and the join of a resumed download's pieces.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace kh::model_files {

using Path = std::filesystem::path;

// SHA-256 of a regular file (never through a link) in 1 MiB pieces, 64 lower-case hex digits.
// Throws std::runtime_error when the file cannot be opened or read.
std::string sha256OfFile(const Path& file);

// Makes `root`/`relative` folder by folder; every existing step must be a real folder, not a link.
bool ensureDirInside(const Path& root, const Path& relative, std::string& error);

// The size of a regular file at `path` (a link does not count); absent otherwise.
std::optional<std::int64_t> regularFileSize(const Path& path);

// No step of `relative` below `root` is a link (missing steps are fine).
bool noLinksBelow(const Path& root, const Path& relative);

// Appends the whole of `piece` to `target` (both regular files, no links).
bool appendFile(const Path& piece, const Path& target, std::string& error);

void removeQuietly(const Path& path);

}  // namespace kh::model_files
