#pragma once
// Loading a shared library at run time and looking up its C functions (dlopen/dlsym), for
// subsystems that bind to an optional native runtime.

#include <filesystem>
#include <string>

namespace kh {

struct SharedLibraryLoad {
    void* handle = nullptr;  // null when loading failed
    std::string error;       // the loader's reason when handle is null
};

// Loads `path` with every symbol bound at once and kept local to the library.
SharedLibraryLoad openSharedLibrary(const std::filesystem::path& path);

// The address of `name` in the library, or null when it has none.
void* sharedLibrarySymbol(void* handle, const char* name);

// Unloads a library opened by openSharedLibrary; null is ignored.
void closeSharedLibrary(void* handle);

}  // namespace kh
