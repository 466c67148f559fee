/*
 * Queues samples between threads by moving a read index forward instead of erasing from the front
 * on each take. The consumed prefix is dropped later, in bulk.
 */
#include "voice/manager/pcm_chunk_buffer.h"

namespace kh {

std::vector<std::int16_t> PCMChunkBuffer::drainLocked(std::size_t count) {
    const std::size_t end = readIndex + count;
    std::vector<std::int16_t> piece(samples.begin() + static_cast<std::ptrdiff_t>(readIndex),
                                    samples.begin() + static_cast<std::ptrdiff_t>(end));
    readIndex = end;
    if (end == samples.size()) {
        samples.clear();  // keeps the reserved capacity
        readIndex = 0;
    } else if (end >= kCompactAt && 2 * end >= samples.size()) {
        samples =
            std::vector<std::int16_t>(samples.begin() + static_cast<std::ptrdiff_t>(end), samples.end());
        readIndex = 0;
    }
    return piece;
}

void PCMChunkBuffer::append(std::span<const std::int16_t> more) {
    std::lock_guard guard(lock);
    samples.insert(samples.end(), more.begin(), more.end());
}

std::size_t PCMChunkBuffer::available() {
    std::lock_guard guard(lock);
    return availableLocked();
}

void PCMChunkBuffer::empty() {
    std::lock_guard guard(lock);
    // Both fields change together: an index beyond the size would make the unsigned
    // availableLocked wrap around.
    samples = {};
    readIndex = 0;
}

}  // namespace kh
