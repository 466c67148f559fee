/*
 * Forwards the C allocation functions to glibc's __libc_ entry points and keeps two process-wide
 * atomic counters. Successful allocations go through added, which also raises the peak, and frees
 * through removed. A measurement reads heapInUse, calls resetHeapPeak, runs the work and subtracts
 * that reading from heapPeak.
 */
#include "malloc_accounting.h"

#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstring>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t n, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* p);
}

namespace {

std::atomic<std::size_t> g_inUse{0};
std::atomic<std::size_t> g_peak{0};

void added(void* p) {
    if (!p) return;
    const std::size_t now =
        g_inUse.fetch_add(malloc_usable_size(p), std::memory_order_relaxed) + malloc_usable_size(p);
    std::size_t peak = g_peak.load(std::memory_order_relaxed);
    // A failed exchange reloads peak, so the loop ends once another thread has stored a value at
    // least as high.
    while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}

void removed(void* p) {
    if (p) g_inUse.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
}

}  // namespace

extern "C" {

void* malloc(std::size_t size) {
    void* p = __libc_malloc(size);
    added(p);
    return p;
}

void* calloc(std::size_t n, std::size_t size) {
    void* p = __libc_calloc(n, size);
    added(p);
    return p;
}

void* realloc(void* old, std::size_t size) {
    // Read before the call, since a successful realloc may free the old block.
    const std::size_t before = old ? malloc_usable_size(old) : 0;
    void* p = __libc_realloc(old, size);
    if (p) {
        g_inUse.fetch_sub(before, std::memory_order_relaxed);
        added(p);
    } else if (size == 0) {
        // For size 0 glibc frees the block and returns null; a failed resize leaves it live, so
        // its bytes stay counted.
        g_inUse.fetch_sub(before, std::memory_order_relaxed);
    }
    return p;
}

void free(void* p) {
    removed(p);
    __libc_free(p);
}

void* memalign(std::size_t alignment, std::size_t size) {
    void* p = __libc_memalign(alignment, size);
    added(p);
    return p;
}

void* aligned_alloc(std::size_t alignment, std::size_t size) {
    // memalign already counts the block; adding it here would count it twice.
    return memalign(alignment, size);
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    void* p = memalign(alignment, size);
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}

}  // extern "C"

namespace kh::bench {

std::size_t heapInUse() {
    return g_inUse.load(std::memory_order_relaxed);
}

void resetHeapPeak() {
    g_peak.store(g_inUse.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

std::size_t heapPeak() {
    return g_peak.load(std::memory_order_relaxed);
}

}  // namespace kh::bench
