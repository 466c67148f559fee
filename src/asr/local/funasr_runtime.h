#pragma once
// The local recognition runtime as a table of its C functions, loaded from a shared library with
// dlopen. Everything above (bridges, engines, sessions, the self-test) calls the runtime only
// through this table, so a stand-in library or an adapter over the real runtime can be swapped in.

#include "asr/local/funasr_runtime_abi.h"

#include <filesystem>
#include <memory>
#include <string>

namespace kh {

struct FunasrRuntime {
    decltype(&::FunTpassInit) FunTpassInit = nullptr;
    decltype(&::FunTpassOnlineInit) FunTpassOnlineInit = nullptr;
    decltype(&::FunASRWfstDecoderInit) FunASRWfstDecoderInit = nullptr;
    decltype(&::CompileHotwordEmbedding) CompileHotwordEmbedding = nullptr;
    decltype(&::FunTpassInferBuffer) FunTpassInferBuffer = nullptr;
    decltype(&::FunASRGetResult) FunASRGetResult = nullptr;
    decltype(&::FunASRGetTpassResult) FunASRGetTpassResult = nullptr;
    decltype(&::FunASRFreeResult) FunASRFreeResult = nullptr;
    decltype(&::FunTpassOnlineUninit) FunTpassOnlineUninit = nullptr;
    decltype(&::FunTpassUninit) FunTpassUninit = nullptr;
    decltype(&::FunASRWfstDecoderUninit) FunASRWfstDecoderUninit = nullptr;
    decltype(&::FunOfflineInit) FunOfflineInit = nullptr;
    decltype(&::FunOfflineInferBuffer) FunOfflineInferBuffer = nullptr;
    decltype(&::FunOfflineUninit) FunOfflineUninit = nullptr;

    std::filesystem::path path;
    void* library = nullptr;  // the dlopen handle; kept open for the life of the table

    FunasrRuntime() = default;
    ~FunasrRuntime();
    FunasrRuntime(const FunasrRuntime&) = delete;
    FunasrRuntime& operator=(const FunasrRuntime&) = delete;
};

struct FunasrRuntimeLoad {
    std::shared_ptr<const FunasrRuntime> runtime;  // absent on failure
    std::string error;                             // why it failed (for logs and error details)
};

// Environment variable naming the runtime library; overrides the default location.
inline constexpr const char* kFunasrRuntimeEnv = "KH_FUNASR_RUNTIME";

// $KH_FUNASR_RUNTIME when set and not empty, else <models folder>/runtime/libfunasr_runtime.so.
std::filesystem::path funasrRuntimePath();

// Loads the library at `path` and resolves every function of the table. The file must be a
// regular file owned by this user (or root) and not writable by group or others, so that a file
// another user or a download could have placed there is never executed.
FunasrRuntimeLoad loadFunasrRuntime(const std::filesystem::path& path);

// The process-wide runtime from funasrRuntimePath(), loaded on first success; a failure is
// retried on the next call.
FunasrRuntimeLoad sharedFunasrRuntime();

}  // namespace kh
