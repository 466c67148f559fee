#pragma once
// The hook scripts shipped with the application: installed beside the program
// (<prefix>/share/kestreliahost/hooks) or, for a program in the build tree, in the checkout's
// resources/hooks (base/bundled_files.h).

#include <filesystem>
#include <optional>
#include <string_view>

namespace kh {

// The bundled script `name`, its path made canonical; none when neither place has it.
std::optional<std::filesystem::path> bundledHookScript(std::string_view name);

}  // namespace kh
