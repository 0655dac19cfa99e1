// The clip buffer: growth from any initial size, and the bytes kept exactly.
#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AVIFileBuffer.h"
#include "BufferErrorException.h"
#include "CArchiveFilter_V2.h"

TEST(AVIFileBuffer, Growth)
{
    struct Case {
        int initial;
        std::vector<int> chunks;
        int capacity;
    } cases[] = {
        {1000, {1000}, 1000},                  // fits exactly
        {1000, {1050}, 1000 + 4096},           // one step of at least 4 KiB
        {100000, {60000, 40001}, 150000},      // one step: half the store
        {100000, {350000}, 350000},            // several steps, one allocation
        {0, {1}, 4096},
        {1, {5, 5}, 4097},
        {9, {10}, 4105},
        {-5, {10, 20000}, 20480},             // 4096, then four more steps
        {INT_MAX, {10}, AVIFileBuffer::kInitialLimit},  // not allocated up front
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.initial);
        AVIFileBuffer buffer(c.initial);
        std::string all;
        for (int n : c.chunks) {
            const std::string chunk(static_cast<std::size_t>(n), static_cast<char>('a' + all.size() % 26));
            EXPECT_EQ(buffer.AddDataBlock(chunk.data(), n, timeval{}), IAbstractBuffer::epoch());
            all += chunk;
        }
        EXPECT_EQ(buffer.capacity(), c.capacity);
        EXPECT_EQ(buffer.available(), static_cast<int>(all.size()));
        EXPECT_EQ(buffer.frameCount(), static_cast<int>(all.size()));
        EXPECT_EQ(std::memcmp(buffer.getBlock(), all.data(), all.size()), 0);
    }
}

TEST(AVIFileBuffer, StoresEveryByteGiven)
{
    std::mt19937 rng(17);
    std::string clip(3u << 20, '\0');
    for (char& c : clip)
        c = static_cast<char>(rng());
    for (int initial : {0, 1, 92160, 1 << 20}) {
        SCOPED_TRACE(initial);
        AVIFileBuffer buffer(initial);
        std::uniform_int_distribution<std::size_t> size(0, 40000);
        for (std::size_t pos = 0; pos < clip.size();) {
            const std::size_t n = std::min(size(rng), clip.size() - pos);
            buffer.AddDataBlock(clip.data() + pos, static_cast<int>(n), timeval{});
            pos += n;
        }
        buffer.AddDataBlock(clip.data(), -7, timeval{});  // stores nothing
        ASSERT_EQ(buffer.available(), static_cast<int>(clip.size()));
        EXPECT_EQ(std::memcmp(buffer.getBlock(), clip.data(), clip.size()), 0);
        buffer.reset();
        EXPECT_EQ(buffer.available(), 0);
    }
}

// The clip's bound: the store grows up to it and never past it, a clip that
// would outgrow it is refused whole (the download ends), and the buffer says so.
TEST(AVIFileBuffer, NeverGrowsPastItsBound)
{
    struct Case {
        int initial;
        long long bound;
        std::vector<int> kept;  // chunks stored
        int refused;            // the chunk then refused (0: none)
        int capacity;
    } cases[] = {
        {1000, 5000, {4000, 1000}, 1, 5000},        // the last step stops at the bound
        {1000, 5000, {4999}, 2, 5000},
        {100000, 120000, {100000}, 20001, 100000},  // refused before the store grows
        {100000, 50000, {50000}, 1, 50000},         // the first guess is cut to the bound
        {0, 0, {}, 1, 0},
        {INT_MAX, 1 << 20, {1 << 20}, 1, 1 << 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.initial) + " within " + std::to_string(c.bound));
        AVIFileBuffer buffer(c.initial, c.bound);
        EXPECT_EQ(buffer.bound(), c.bound);
        std::string all;
        for (int n : c.kept) {
            const std::string chunk(static_cast<std::size_t>(n), static_cast<char>('a' + all.size() % 26));
            buffer.AddDataBlock(chunk.data(), n, timeval{});
            all += chunk;
        }
        EXPECT_FALSE(buffer.overflowed());
        if (c.refused > 0) {
            const std::string chunk(static_cast<std::size_t>(c.refused), 'z');
            EXPECT_THROW(buffer.AddDataBlock(chunk.data(), c.refused, timeval{}), BufferErrorException);
            EXPECT_TRUE(buffer.overflowed());
        }
        EXPECT_EQ(buffer.capacity(), c.capacity);
        ASSERT_EQ(buffer.available(), static_cast<int>(all.size()));
        EXPECT_EQ(std::memcmp(buffer.getBlock(), all.data(), all.size()), 0);
    }
}

TEST(AVIFileBuffer, RefusesToOutgrowWhatItCanAddress)
{
    AVIFileBuffer buffer(100);
    buffer.AddDataBlock("0123456789", 10, timeval{});
    const char small[4] = {0};
    // The length is checked before a byte is read.
    EXPECT_THROW(buffer.AddDataBlock(small, INT_MAX - 5, timeval{}), BufferErrorException);
    EXPECT_EQ(buffer.available(), 10);

    // The interface's remaining operations.
    boost::posix_time::ptime last;
    EXPECT_EQ(buffer.AddData(&last, "abc", 3, timeval{}), 0);
    EXPECT_EQ(buffer.available(), 10);
    EXPECT_FALSE(buffer.popFrame());
    EXPECT_FALSE(buffer.getEvent());
    FilterPtr filter(new CArchiveFilter_V2("\r\n\r\n"));
    buffer.setFilter(filter);
    EXPECT_EQ(buffer.getFilter(), filter);
    EXPECT_FALSE(buffer.isEnd());
    buffer.setEnd();
    EXPECT_TRUE(buffer.isEnd());
}
