#pragma once
// The application laid out as installed, in copies another user can read (ReadableCopies): the
// `kestreliahost` launcher and the program it runs from beside itself in bin/, the files the
// application looks for beside its program in share/kestreliahost/. For tests that run the
// application as another user, who may not enter the checkout or the build tree.

#include <filesystem>

#include "support/readable_copies.h"

namespace kh::test {

// The launcher's path.
inline std::filesystem::path applicationCopy(ReadableCopies& copies) {
    namespace fs = std::filesystem;
    const fs::path resources = fs::path(KH_SOURCE_DIR) / "resources";
    for (const char* file :
         {"hooks/moorpanel-hook.py", "hooks/kestreliahost-codex-hook.py", "moorpty/moorpty.py",
          "moorpty/install-moorpty.sh", "assist/BuiltInPromptTemplates.json"})
        copies.add(resources / file, fs::path("share/kestreliahost") / fs::path(file).parent_path());
    copies.add(fs::path(KH_BINARY_DIR) / "src/app/kestreliahost-app", "bin");
    return copies.add(fs::path(KH_BINARY_DIR) / "src/app/kestreliahost", "bin");
}

}  // namespace kh::test
