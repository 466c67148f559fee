#pragma once
// Hand-over of captured 16-bit samples from the capture thread (and the device link) to the
// main-thread feed of the open stream. Users hold `lock` for every read or write of `samples`
// and `readIndex`; nothing waits or calls out while holding it.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

namespace kh {

class PCMChunkBuffer {
public:
    std::vector<std::int16_t> samples;  // the unread ones start at readIndex
    std::size_t readIndex = 0;
    std::mutex lock;

    // Compaction thresholds: the taken prefix is dropped when everything was taken, or when it
    // reached this many samples and at least half of the list.
    static constexpr std::size_t kCompactAt = 65'536;

    // Caller holds `lock` and passes count <= availableLocked(). Takes `count` samples.
    std::vector<std::int16_t> drainLocked(std::size_t count);
    std::size_t availableLocked() const { return samples.size() - readIndex; }

    // Convenience operations that take the lock themselves.
    void append(std::span<const std::int16_t> more);
    // For tests: the samples not yet read, under the lock.
    std::size_t available();
    void empty();  // drops every sample, capacity not kept
};

}  // namespace kh
