// Archive intake throughput: the archive stream cut into frames through the
// archive filter (driven directly, and end to end through the window buffer
// into a frame sink, the path a session drives), against memcpy of the same
// bytes (at least one copy per frame is needed).
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/make_shared.hpp>

#include "AllocationCounter.h"
#include "ArchiveRecording.h"
#include "CArchiveFilter_V2.h"
#include "ChunkedCopy.h"
#include "FilterFeeder.h"
#include "RecordingSink.h"
#include "WindowBuffer.h"

namespace {

const std::string& streamOf(std::size_t partSize)
{
    static std::map<std::size_t, std::string> cache;
    std::string& s = cache[partSize];
    if (s.empty()) {
        std::mt19937 rng(42);
        std::vector<ArchivePart> parts;
        const std::size_t total = std::max<std::size_t>(8 << 20, partSize * 4);
        for (std::int64_t t = 0; parts.size() * partSize < total; t += 40) {
            ArchivePart p;
            p.timeMs = 1700000000000LL + t;
            p.contentType = "image/h264";
            p.payload.resize(partSize);
            for (char& c : p.payload)
                c = static_cast<char>('A' + rng() % 26);
            p.payload[0] = 0;
            p.payload[1] = 0;
            p.payload[2] = 1;
            p.payload[3] = 0x41;
            parts.push_back(std::move(p));
        }
        s = ArchiveRecording::stream(parts);
    }
    return s;
}

// Runs cut over the stream once per iteration; cut answers the frames it cut.
template <class Cut>
void measure(benchmark::State& state, Cut cut)
{
    const std::string& stream = streamOf(static_cast<std::size_t>(state.range(0)));
    const std::size_t chunk = static_cast<std::size_t>(state.range(1));
    std::size_t frames = 0;
    for (auto _ : state)
        frames += cut(stream, chunk);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

void Intake(benchmark::State& state)
{
    measure(state, [](const std::string& stream, std::size_t chunk) {
        std::size_t frames = 0;
        CArchiveFilter_V2 filter("\r\n\r\n");
        FilterFeeder feed(filter, false);
        for (std::size_t pos = 0; pos < stream.size(); pos += chunk) {
            feed.add(stream.data() + pos, std::min(chunk, stream.size() - pos));
            frames += feed.frames.size();
            feed.frames.clear();
        }
        return frames;
    });
}

// The plug-in's buffer sizes; every chunk through AddData as the archive
// session offers it. Also counts the heap allocations made while the chunks
// are added (the store's growth included), per frame cut.
void Buffered(benchmark::State& state)
{
    std::uint64_t allocations = 0;
    std::size_t cut = 0;
    measure(state, [&](const std::string& stream, std::size_t chunk) {
        WindowBuffer buffer(131072, 131072);
        buffer.setFilter(FilterPtr(new CArchiveFilter_V2("\r\n\r\n")));
        const auto sink = boost::make_shared<RecordingSink>();
        sink->keepFrames(false);
        buffer.setFrameSink(sink);
        boost::posix_time::ptime last;
        AllocationCounter::start();
        for (std::size_t pos = 0; pos < stream.size(); pos += chunk)
            buffer.AddData(&last, stream.data() + pos, static_cast<int>(std::min(chunk, stream.size() - pos)),
                           timeval{});
        allocations += AllocationCounter::stop();
        cut += sink->taken();
        return sink->taken();
    });
    state.counters["allocations/frame"] = cut ? static_cast<double>(allocations) / static_cast<double>(cut) : 0.0;
}

void Memcpy(benchmark::State& state)
{
    memcpyInChunks(state, streamOf(static_cast<std::size_t>(state.range(0))), static_cast<std::size_t>(state.range(1)));
}

void Sizes(benchmark::internal::Benchmark* b, bool peer)
{
    chunkSizes(b, "part", {2L << 10, 64L << 10, 1L << 20, 2L << 20, 4L << 20}, {1L << 10, 16L << 10, 256L << 10}, peer);
}

}  // namespace

BENCHMARK(Intake)->Apply([](benchmark::internal::Benchmark* b) { Sizes(b, false); });
BENCHMARK(Buffered)->Apply([](benchmark::internal::Benchmark* b) { Sizes(b, false); });
BENCHMARK(Memcpy)->Apply([](benchmark::internal::Benchmark* b) { Sizes(b, true); });
