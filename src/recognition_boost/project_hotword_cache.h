#pragma once
// The project hotwords' process-wide cache slot (one working directory at a time) and the worker
// queue that fills it off the main thread. Internal to the provider.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"

namespace kh {
class SerialQueue;
}

namespace kh::project_hotwords {

std::string cacheKey(const std::string& cwd);
// The cached words for key when younger than the cache lifetime, at most limit of them.
std::optional<std::vector<std::string>> cachedWords(const std::string& key, MonoTime now, std::size_t limit);
// The words last stored for key, however old they are, at most limit of them.
std::optional<std::vector<std::string>> lastWords(const std::string& key, std::size_t limit);
void storeWords(std::string key, MonoTime createdAt, std::vector<std::string> words);
void resetCache();  // For tests (through ProjectHotwordProvider::resetCacheForTesting)

// The one worker queue for project walks.
SerialQueue& worker();
// Marks key as being computed; false when it already is.
bool beginComputing(const std::string& key);
void endComputing(const std::string& key);

}  // namespace kh::project_hotwords
