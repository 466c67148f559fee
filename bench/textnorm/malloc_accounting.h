#pragma once
// Heap accounting for memory benchmarks: this program's malloc family is replaced by thin wrappers
// around glibc's own allocator that keep the bytes in use and their peak. ICU, the C++ library and
// our own code all allocate through it, so the peak covers everything a call allocates.

#include <cstddef>

namespace kh::bench {

// Bytes in use now (usable sizes of live blocks).
std::size_t heapInUse();
// Starts a new peak from the current use.
void resetHeapPeak();
// Highest use since the last reset.
std::size_t heapPeak();

}  // namespace kh::bench
