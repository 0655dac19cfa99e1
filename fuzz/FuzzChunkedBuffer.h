#pragma once
// Feeds fuzz input through a window buffer with a given filter, in chunk sizes
// the input chooses: byte 0 holds how many size bytes follow (0 to 15); those
// bytes, cycled, give the chunk sizes (1 to 256 bytes, times 16 when the top
// bit is set); the rest is the stream. Checks the buffer's invariants after
// every chunk.
#include <cstdint>
#include <vector>

#include <boost/make_shared.hpp>

#include "RecordingSink.h"
#include "WindowBuffer.h"

inline std::vector<FramePtr> feedInChosenChunks(const FilterPtr& filter, const std::uint8_t* data, std::size_t size,
                                                std::size_t& streamSize)
{
    streamSize = 0;
    if (size < 1)
        return {};
    const std::size_t sizes = data[0] % 16;
    if (size < 1 + sizes)
        return {};
    const std::uint8_t* table = data + 1;
    const char* bytes = reinterpret_cast<const char*>(data + 1 + sizes);
    streamSize = size - 1 - sizes;

    WindowBuffer buffer(64, 64);
    buffer.setFilter(filter);
    const auto sink = boost::make_shared<RecordingSink>();
    buffer.setFrameSink(sink);
    boost::posix_time::ptime last;
    std::size_t index = 0;
    for (std::size_t pos = 0; pos < streamSize; ++index) {
        std::size_t step = 64;
        if (sizes > 0) {
            const std::uint8_t b = table[index % sizes];
            step = (1 + (b & 0x7F)) * ((b & 0x80) ? 16 : 1);
        }
        const std::size_t n = step < streamSize - pos ? step : streamSize - pos;
        if (buffer.AddData(&last, bytes + pos, static_cast<int>(n), timeval{static_cast<time_t>(1 + index), 0}) != 1)
            __builtin_trap();
        // Waiting bytes stay bounded by the buffer's limits plus one chunk.
        if (buffer.available() < 0 || buffer.available() > WindowBuffer::kFrameWaitLimit + 4096)
            __builtin_trap();
        pos += n;
    }
    return sink->frames();
}
