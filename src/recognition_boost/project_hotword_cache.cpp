/*
 * Holds one hotword list per process, the keys now being computed, and the serial queue for that
 * work, all behind one mutex. storeWords() replaces the list, cachedWords() returns it while fresh
 * and lastWords() at any age. beginComputing() and endComputing() bracket the work on a key so
 * that it is not started twice.
 */
#include "recognition_boost/project_hotword_cache.h"

#include <memory>
#include <mutex>
#include <set>

#include "agents/hooks/hook_session.h"
#include "base/serial_queue.h"
#include "recognition_boost/project_hotword_provider.h"

namespace kh::project_hotwords {

namespace {

struct CacheEntry {
    std::string key;
    MonoTime createdAt;
    std::vector<std::string> words;
};

struct Shared {
    std::mutex lock;
    std::optional<CacheEntry> cache;
    std::set<std::string> inFlight;
    std::unique_ptr<SerialQueue> queue;
};

Shared& shared() {
    static Shared* s = new Shared();  // never destroyed: the worker may outlive static destruction
    return *s;
}

}  // namespace

std::string cacheKey(const std::string& cwd) {
    return cwd + "\n" + lastPathComponent(cwd);
}

std::optional<std::vector<std::string>> cachedWords(const std::string& key, MonoTime now, std::size_t limit) {
    auto& sh = shared();
    std::lock_guard guard(sh.lock);
    // An entry whose age equals the lifetime already counts as expired.
    if (!sh.cache || sh.cache->key != key ||
        now - sh.cache->createdAt >= ProjectHotwordProvider::kCacheLifetime)
        return std::nullopt;
    std::vector<std::string> words = sh.cache->words;
    // Only the copy is cut, so a later call with a larger limit still gets the longer list.
    if (words.size() > limit) words.resize(limit);
    return words;
}

std::optional<std::vector<std::string>> lastWords(const std::string& key, std::size_t limit) {
    auto& sh = shared();
    std::lock_guard guard(sh.lock);
    if (!sh.cache || sh.cache->key != key) return std::nullopt;
    std::vector<std::string> words = sh.cache->words;
    if (words.size() > limit) words.resize(limit);
    return words;
}

void storeWords(std::string key, MonoTime createdAt, std::vector<std::string> words) {
    auto& sh = shared();
    std::lock_guard guard(sh.lock);
    // There is a single slot: storing words for one key drops those of another.
    sh.cache = CacheEntry{std::move(key), createdAt, std::move(words)};
}

void resetCache() {
    auto& sh = shared();
    std::lock_guard guard(sh.lock);
    // Keys in flight and the queue are left alone, so running work can still store its result
    // afterwards.
    sh.cache.reset();
}

SerialQueue& worker() {
    auto& sh = shared();
    std::lock_guard guard(sh.lock);
    if (!sh.queue) sh.queue = std::make_unique<SerialQueue>("boost.project-hotwords");
    // The queue is created once and never replaced, so the reference stays valid after the lock is
    // released.
    return *sh.queue;
}

bool beginComputing(const std::string& key) {
    auto& sh = shared();
    std::lock_guard guard(sh.lock);
    // False means the key is already being computed. A caller that gets true must call
    // endComputing(), or the key stays refused.
    return sh.inFlight.insert(key).second;
}

void endComputing(const std::string& key) {
    auto& sh = shared();
    std::lock_guard guard(sh.lock);
    sh.inFlight.erase(key);
}

}  // namespace kh::project_hotwords
