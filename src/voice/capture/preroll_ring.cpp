/*
 * Keeps only the newest capacity_ bytes: a chunk that large replaces everything, a smaller one
 * pushes out the oldest.
 */
#include "voice/capture/preroll_ring.h"

namespace kh {

void PrerollRing::append(std::string_view bytes) {
    if (bytes.size() >= capacity_) {
        bytes_.assign(bytes.substr(bytes.size() - capacity_));
        return;
    }
    bytes_.append(bytes);
    if (bytes_.size() > capacity_) bytes_.erase(0, bytes_.size() - capacity_);
}

}  // namespace kh
