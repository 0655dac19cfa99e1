/*
 * Replaces the process's malloc, calloc, realloc, posix_memalign and aligned_alloc with wrappers
 * that count each call and then forward to glibc's own entry points. A per-thread count and byte
 * total grow only between start() and stop() on that thread, while a single process-wide atomic
 * count grows between startEveryThread() and stopEveryThread().
 */
#include "AllocationCounter.h"

#include <atomic>
#include <cstddef>

extern "C" {
// glibc's own allocator entry points, called directly so the wrappers below do not call
// themselves.
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
}

namespace {
// Thread-local, so start() on one thread leaves every other thread's allocations out of its count.
thread_local bool counting = false;
thread_local std::uint64_t count = 0;
thread_local std::uint64_t countedBytes = 0;
// Relaxed atomics: only the final total is read, so no ordering with other memory is needed.
std::atomic<bool> countingEveryThread{false};
std::atomic<std::uint64_t> everyThreadCount{0};

inline void counted(std::size_t size)
{
    if (counting) {
        ++count;
        countedBytes += size;
    }
    if (countingEveryThread.load(std::memory_order_relaxed))
        everyThreadCount.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

namespace AllocationCounter {
void start()
{
    // Reset before enabling, so the first allocation after start() counts as one.
    count = 0;
    countedBytes = 0;
    counting = true;
}

std::uint64_t stop()
{
    // The count and countedBytes stay readable through bytes() until the next start().
    counting = false;
    return count;
}

std::uint64_t bytes()
{
    return countedBytes;
}

void startEveryThread()
{
    everyThreadCount = 0;
    countingEveryThread = true;
}

std::uint64_t stopEveryThread()
{
    countingEveryThread = false;
    return everyThreadCount;
}
}  // namespace AllocationCounter

// The bench's own allocator entry points: glibc's, counted.
extern "C" {
void* malloc(std::size_t size)
{
    counted(size);
    return __libc_malloc(size);
}

void* calloc(std::size_t n, std::size_t size)
{
    // Counts the bytes asked for, n times size: 4 elements of 16 bytes add 64.
    counted(n * size);
    return __libc_calloc(n, size);
}

void* realloc(void* p, std::size_t size)
{
    counted(size);
    return __libc_realloc(p, size);
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size)
{
    counted(size);
    void* p = __libc_memalign(alignment, size);
    if (!p)
        return 12;  // ENOMEM
    *out = p;
    return 0;
}

void* aligned_alloc(std::size_t alignment, std::size_t size)
{
    counted(size);
    return __libc_memalign(alignment, size);
}
}
