#pragma once
// The newest converted audio kept while a push-to-talk microphone waits for its button: a byte
// ring of fixed size (400 ms of 16 kHz 16-bit mono). Not thread-safe; its owner locks.

#include <cstddef>
#include <string>
#include <string_view>

namespace kh {

class PrerollRing {
public:
    static constexpr std::size_t kDefaultCapacity = 12'800;

    explicit PrerollRing(std::size_t capacity = kDefaultCapacity) : capacity_(capacity) {}

    // Appends and then drops bytes from the front so at most `capacity` newest bytes remain.
    void append(std::string_view bytes);
    const std::string& contents() const { return bytes_; }
    std::size_t size() const { return bytes_.size(); }
    std::size_t capacity() const { return capacity_; }
    void clear() { bytes_.clear(); }

private:
    std::size_t capacity_;
    std::string bytes_;
};

}  // namespace kh
