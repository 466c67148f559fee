/*
 * Does the file-system work behind model downloads: hashing a file, creating folders level by
 * level, checking for links and joining partial pieces. The functions share no state, and each
 * reports failure its own way: the digest throws, folder creation and appending return false with
 * a message, and removal stays silent. The fetch code sizes the pieces first, appends them, then
 * removes them.
 */
#include "asr/models/model_files.h"

#include "base/fd_io.h"
#include "base/file_digest.h"
#include "base/file_read.h"
#include "base/path_ops.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace kh::model_files {

namespace {

constexpr std::size_t kPiece = 1'048'576;

// Must run before another library call overwrites errno.
std::string errnoText() {
    return std::strerror(errno);
}

}  // namespace

// The open failure is tested before errorNumber because both kinds of failure fill that number;
// with neither set, the hash itself could not be made.
std::string sha256OfFile(const Path& file) {
    const FileDigest digest = fileSha256(file);
    if (digest.ok()) return digest.hex();
    if (digest.openFailure == OpenedFile::Failure::notRegular)
        throw std::runtime_error(file.filename().string() + " is not a regular file");
    if (digest.openFailure != OpenedFile::Failure::none)
        throw std::runtime_error("cannot open " + file.filename().string() + ": " +
                                 std::strerror(digest.errorNumber));
    if (digest.errorNumber != 0)
        throw std::runtime_error("cannot read " + file.filename().string() + ": " +
                                 std::strerror(digest.errorNumber));
    throw std::runtime_error("SHA-256 is not available");
}

// For "a/b" this checks or creates root/a, then root/a/b. The root itself is not checked, and
// folders made before a failure stay.
bool ensureDirInside(const Path& root, const Path& relative, std::string& error) {
    Path current = root;
    for (const auto& part : relative) {
        if (part.empty() || part == "." || part == ".." || part.is_absolute()) {
            error = "unsafe folder name";
            return false;
        }
        current /= part;
        const PathInfo info = pathInfo(current);
        if (info.type != PathInfo::Type::missing) {
            // A link has its own type, so even a link to a folder is refused here.
            if (info.type != PathInfo::Type::directory) {
                error = current.filename().string() + " is not a folder";
                return false;
            }
            continue;
        }
        // The missing type also covers paths that could not be examined; only ENOENT means the
        // name is free.
        if (info.errorNumber != ENOENT) {
            error = "cannot create " + current.filename().string() + ": " + std::strerror(info.errorNumber);
            return false;
        }
        if (!makeDirectory(current, 0700)) {
            error = "cannot create " + current.filename().string() + ": " + errnoText();
            return false;
        }
    }
    return true;
}

// An empty file gives 0, while a link, folder or absent path gives nullopt.
std::optional<std::int64_t> regularFileSize(const Path& path) {
    const PathInfo info = pathInfo(path);
    if (info.type != PathInfo::Type::regular) return std::nullopt;
    return static_cast<std::int64_t>(info.size);
}

bool noLinksBelow(const Path& root, const Path& relative) {
    Path current = root;
    for (const auto& part : relative) {
        current /= part;
        const PathInfo info = pathInfo(current);
        if (info.type == PathInfo::Type::missing) return true;  // the rest does not exist yet
        if (info.type == PathInfo::Type::symlink) return false;
    }
    return true;
}

// After a failure the target may end in part of the piece, so callers discard it. The piece is
// left for the caller to remove.
bool appendFile(const Path& piece, const Path& target, std::string& error) {
    const OpenedFile in = openRegularFile(piece);
    const OpenedFile out = openRegularFileForAppend(target, false);
    if (!in.ok() || !out.ok()) {
        error = std::string("cannot open a partial download: ") +
                std::strerror(in.ok() ? out.errorNumber : in.errorNumber);
        return false;
    }
    std::vector<char> buffer(kPiece);
    while (true) {
        const long n = readSome(in.fd.get(), buffer.data(), buffer.size());
        if (n < 0) {
            error = "cannot read a partial download: " + errnoText();
            return false;
        }
        if (n == 0) break;
        if (!writeAll(out.fd.get(), std::string_view(buffer.data(), static_cast<std::size_t>(n)))) {
            error = "cannot write a partial download: " + errnoText();
            return false;
        }
    }
    // Callers delete the piece after success, so its bytes must have been synced by then.
    if (!syncFile(out.fd.get())) {
        error = "cannot write a partial download: " + errnoText();
        return false;
    }
    return true;
}

// A link is removed itself, not what it points to; a folder with content stays.
void removeQuietly(const Path& path) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

}  // namespace kh::model_files
