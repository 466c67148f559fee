#pragma once
// Files for a program a test runs as another user (a compositor, a window, the application as
// "nobody"): copies in a folder of the test's own that every user may enter and read. Such a
// program never reads the checkout or the build tree, which may lie inside a folder only its owner
// can enter (a clone in root's home, mode 0700). Removed at destruction.

#include <filesystem>

#include "support/temp_home.h"

namespace kh::test {

class ReadableCopies {
public:
    ReadableCopies();
    ReadableCopies(const ReadableCopies&) = delete;
    ReadableCopies& operator=(const ReadableCopies&) = delete;
    // The copy of `source`, under the same name in folder() / `under`: readable by every user, and
    // runnable by every user when the source is runnable. Files added to one folder lie side by
    // side (a launcher and the program it runs from beside itself). Throws when it cannot be made.
    std::filesystem::path add(const std::filesystem::path& source, const std::filesystem::path& under = {});
    const std::filesystem::path& folder() const { return dir_.path(); }

private:
    TempDir dir_;
};

}  // namespace kh::test
