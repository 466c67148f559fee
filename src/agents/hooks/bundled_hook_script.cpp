/*
 * Looks a script up by name under "hooks/" through the bundled-file search.
 */
#include "agents/hooks/bundled_hook_script.h"

#include "base/bundled_files.h"

#include <string>

namespace kh {

std::optional<std::filesystem::path> bundledHookScript(std::string_view name) {
    return bundledFile("hooks/" + std::string(name));
}

}  // namespace kh
