#pragma once
// The hook scripts shipped with the application: installed beside the program
// (../share/kestreliahost/hooks) or, in a build tree, in the source's resources/hooks.

#include <filesystem>
#include <optional>
#include <string_view>

namespace kh {

// The bundled script `name`, its path made canonical; none when neither place has it.
std::optional<std::filesystem::path> bundledHookScript(std::string_view name);

}  // namespace kh
