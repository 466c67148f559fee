/*
 * Wraps the dlopen calls, turning a failed load into an error text.
 */
#include "base/shared_library.h"

#include <dlfcn.h>

namespace kh {

SharedLibraryLoad openSharedLibrary(const std::filesystem::path& path) {
    SharedLibraryLoad out;
    // Clears any older error, so the text read after a failure belongs to this dlopen.
    dlerror();
    out.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!out.handle) {
        const char* why = dlerror();
        out.error = why ? why : path.string();
    }
    return out;
}

void* sharedLibrarySymbol(void* handle, const char* name) {
    if (!handle) return nullptr;
    dlerror();
    return dlsym(handle, name);
}

void closeSharedLibrary(void* handle) {
    if (handle) dlclose(handle);
}

}  // namespace kh
