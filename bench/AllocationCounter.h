#pragma once
#include <cstdint>

// Counts heap allocations (malloc, calloc, realloc and everything built on
// them, operator new included) made by the calling thread while counting is on.
namespace AllocationCounter {
void start();
// The number counted since start().
std::uint64_t stop();
// The bytes those asked for (a realloc counts its new size).
std::uint64_t bytes();
// The same for every thread of the process at once.
void startEveryThread();
std::uint64_t stopEveryThread();
}  // namespace AllocationCounter
