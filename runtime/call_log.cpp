#include "call_log.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace standin {

void record(const nlohmann::json& call) {
    static std::mutex mutex;
    const char* path = std::getenv("KH_FUNASR_CALL_LOG");
    if (!path || !*path) return;
    const std::string line = call.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    std::lock_guard lock(mutex);
    if (FILE* f = std::fopen(path, "ae")) {
        std::fwrite(line.data(), 1, line.size(), f);
        std::fclose(f);
    }
}

}  // namespace standin
