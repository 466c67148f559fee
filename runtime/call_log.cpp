#include "call_log.h"

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace standin {

void record(const nlohmann::json& call) {
    static std::mutex mutex;
    const char* path = std::getenv("KH_FUNASR_CALL_LOG");
    if (!path || !*path) return;
    nlohmann::json entry = call;
    entry["mainThread"] = ::gettid() == ::getpid();  // lets tests see that no call runs on the main thread
    const std::string line = entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    std::lock_guard lock(mutex);
    if (FILE* f = std::fopen(path, "ae")) {
        std::fwrite(line.data(), 1, line.size(), f);
        std::fclose(f);
    }
}

}  // namespace standin
