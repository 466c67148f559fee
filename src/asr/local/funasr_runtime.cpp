/*
 * Locates the recognition library, vets the file, opens it and fills a table of function pointers,
 * which callers then share. loadFunasrRuntime returns either a complete table or an error text, so
 * a table with empty slots does not reach a caller. sharedFunasrRuntime puts a mutex and a cached
 * pointer in front of that, and the library is closed when the last holder of the table lets go.
 */
#include "asr/local/funasr_runtime.h"

#include "base/app_paths.h"
#include "base/path_ops.h"
#include "base/shared_library.h"

#include <cstdlib>
#include <mutex>

namespace kh {

FunasrRuntime::~FunasrRuntime() {
    closeSharedLibrary(library);
}

std::filesystem::path funasrRuntimePath() {
    if (const char* env = std::getenv(kFunasrRuntimeEnv); env && *env) return std::filesystem::path(env);
    return AppPaths::modelsDir() / "runtime" / "libfunasr_runtime.so";
}

namespace {

std::string checkFile(const std::filesystem::path& path) {
    const PathInfo info = pathInfo(path, true);
    if (info.type == PathInfo::Type::missing) return "runtime library not found: " + path.string();
    if (info.type != PathInfo::Type::regular)
        return "runtime library is not a regular file: " + path.string();
    if (info.uid != currentUserId() && info.uid != 0)
        return "runtime library has another owner: " + path.string();
    // Octal 022 covers the write bits of group and others: mode 0755 passes, while 0775 leaves 020
    // and is refused.
    if (info.mode & 022) return "runtime library is writable by others: " + path.string();
    return {};
}

template <typename Fn>
bool resolve(void* lib, const char* name, Fn& slot, std::string& error) {
    void* sym = sharedLibrarySymbol(lib, name);
    if (!sym) {
        // Only the first missing name is kept; later failures leave the text as it is.
        if (error.empty()) error = std::string("runtime library lacks ") + name;
        return false;
    }
    slot = reinterpret_cast<Fn>(sym);
    return true;
}

}  // namespace

FunasrRuntimeLoad loadFunasrRuntime(const std::filesystem::path& path) {
    FunasrRuntimeLoad out;
    if (path.empty()) {
        out.error = "runtime library path is empty";
        return out;
    }
    out.error = checkFile(path);
    if (!out.error.empty()) return out;
    const SharedLibraryLoad loaded = openSharedLibrary(path);
    void* lib = loaded.handle;
    if (!lib) {
        out.error = "runtime library cannot be loaded: " + loaded.error;
        return out;
    }
    auto rt = std::make_shared<FunasrRuntime>();
    // The handle goes into the table before any symbol is looked up, so an early return below also
    // closes the library.
    rt->library = lib;
    rt->path = path;
    std::string error;
    bool ok = true;
// resolve stands left of the &&, so it still runs for the remaining names after one has failed.
#define KH_RESOLVE(name) ok = resolve(lib, #name, rt->name, error) && ok
    KH_RESOLVE(FunTpassInit);
    KH_RESOLVE(FunTpassOnlineInit);
    KH_RESOLVE(FunASRWfstDecoderInit);
    KH_RESOLVE(CompileHotwordEmbedding);
    KH_RESOLVE(FunTpassInferBuffer);
    KH_RESOLVE(FunASRGetResult);
    KH_RESOLVE(FunASRGetTpassResult);
    KH_RESOLVE(FunASRFreeResult);
    KH_RESOLVE(FunTpassOnlineUninit);
    KH_RESOLVE(FunTpassUninit);
    KH_RESOLVE(FunASRWfstDecoderUninit);
    KH_RESOLVE(FunOfflineInit);
    KH_RESOLVE(FunOfflineInferBuffer);
    KH_RESOLVE(FunOfflineUninit);
#undef KH_RESOLVE
    if (!ok) {
        out.error = error;
        return out;  // the table's destructor closes the library
    }
    out.runtime = std::move(rt);
    return out;
}

FunasrRuntimeLoad sharedFunasrRuntime() {
    static std::mutex mutex;
    static std::shared_ptr<const FunasrRuntime> loaded;
    // Held during the load as well, so threads that arrive together wait for one load instead of
    // each opening the library.
    std::lock_guard lock(mutex);
    if (loaded) return {loaded, {}};
    auto result = loadFunasrRuntime(funasrRuntimePath());
    if (result.runtime) loaded = result.runtime;
    return result;
}

}  // namespace kh
