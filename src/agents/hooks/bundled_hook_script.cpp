#include "agents/hooks/bundled_hook_script.h"

#include <QCoreApplication>

#include <system_error>
#include <vector>

namespace kh {

namespace fs = std::filesystem;

std::optional<fs::path> bundledHookScript(std::string_view name) {
    std::vector<fs::path> candidates;
    if (QCoreApplication::instance())
        candidates.push_back(fs::path(QCoreApplication::applicationDirPath().toStdString()) /
                             "../share/kestreliahost/hooks" / name);
#ifdef KH_HOOKS_SOURCE_DIR
    candidates.push_back(fs::path(KH_HOOKS_SOURCE_DIR) / name);
#endif
    for (const auto& p : candidates) {
        std::error_code ec;
        if (fs::is_regular_file(p, ec)) return fs::weakly_canonical(p, ec);
    }
    return std::nullopt;
}

}  // namespace kh
