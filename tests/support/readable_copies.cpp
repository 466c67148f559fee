#include "support/readable_copies.h"

#include <system_error>

namespace kh::test {

namespace fs = std::filesystem;

namespace {
constexpr fs::perms kEveryoneReads =
    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
constexpr fs::perms kEveryoneRuns =
    kEveryoneReads | fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
}  // namespace

ReadableCopies::ReadableCopies() {
    fs::permissions(dir_.path(), kEveryoneRuns);
}

fs::path ReadableCopies::add(const fs::path& source, const fs::path& under) {
    const fs::path file = fs::canonical(source);
    fs::path folder = dir_.path();
    for (const auto& part : under) {
        folder /= part;
        if (fs::create_directory(folder)) fs::permissions(folder, kEveryoneRuns);
    }
    const fs::path copy = folder / source.filename();
    const fs::perms mode = fs::status(file).permissions();
    const bool runnable = (mode & fs::perms::owner_exec) != fs::perms::none;
    const fs::perms needed =
        runnable ? fs::perms::others_read | fs::perms::others_exec : fs::perms::others_read;
    // A file that already lets everyone read it is linked, not copied: the application binary with
    // its debug information is hundreds of megabytes. The link is reached through this folder
    // only, like a copy.
    if ((mode & needed) == needed) {
        std::error_code ec;
        fs::create_hard_link(file, copy, ec);
        if (!ec) return copy;
    }
    fs::copy_file(file, copy, fs::copy_options::overwrite_existing);
    fs::permissions(copy, runnable ? kEveryoneRuns : kEveryoneReads);
    return copy;
}

}  // namespace kh::test
