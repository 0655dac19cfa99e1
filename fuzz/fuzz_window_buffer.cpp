// Feeds arbitrary bytes, in chunk sizes chosen by the input, through a window
// buffer with the archive filter, twice: once into a sink that takes every
// frame, once into a sink that refuses frames (chosen by the input) while the
// feeder offers each refused chunk again, as the archive session does. Both
// sinks must end up with the same frames.
#include <cstdint>
#include <cstring>

#include <boost/make_shared.hpp>

#include "CArchiveFilter_V2.h"
#include "RecordingSink.h"
#include "WindowBuffer.h"

namespace {

std::vector<FramePtr> run(const std::uint8_t* data, std::size_t size, std::size_t step, unsigned pattern)
{
    WindowBuffer buffer(64, 64);
    buffer.setFilter(FilterPtr(new CArchiveFilter_V2("\r\n\r\n")));
    const auto sink = boost::make_shared<RecordingSink>();
    int inARow = 0;
    sink->refuseWhen([&](const FramePtr&, std::size_t offered) {
        if (((pattern >> (offered % 8)) & 1) && inARow < 3) {
            ++inARow;
            return true;
        }
        inARow = 0;
        return false;
    });
    buffer.setFrameSink(sink);
    boost::posix_time::ptime last;
    const char* bytes = reinterpret_cast<const char*>(data);
    for (std::size_t pos = 0; pos <= size; pos += step) {
        const int n = static_cast<int>(std::min(step, size - pos));
        int tries = 0;
        while (buffer.AddData(&last, bytes + pos, n, timeval{}) < 0)
            if (++tries > 10000)
                __builtin_trap();  // refusals are bounded: the chunk must be taken
        if (buffer.available() < 0)
            __builtin_trap();
    }
    return sink->frames();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const std::size_t step = 1 + data[0] % 97;
    const unsigned pattern = data[1];
    const std::vector<FramePtr> taken = run(data + 2, size - 2, step, 0);
    const std::vector<FramePtr> refused = run(data + 2, size - 2, step, pattern);
    if (taken.size() != refused.size())
        __builtin_trap();
    for (std::size_t i = 0; i < taken.size(); ++i) {
        const Frame& a = *taken[i];
        const Frame& b = *refused[i];
        if (a.length() != b.length() || a.time() != b.time() || a.kind() != b.kind() || a.type() != b.type() ||
            std::memcmp(a.data(), b.data(), static_cast<std::size_t>(a.length())) != 0)
            __builtin_trap();
    }
    return 0;
}
