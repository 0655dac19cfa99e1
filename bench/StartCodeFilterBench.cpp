// Live video intake throughput: MPEG-4 elementary streams cut through the
// window buffer at chunk sizes from 1 to 64 KiB, and H.264 NAL units offered
// one a chunk, against memcpy of the same bytes in the same chunks.
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/make_shared.hpp>

#include "CH264Filter.h"
#include "ChunkedCopy.h"
#include "CMPEG4Filter.h"
#include "RecordingSink.h"
#include "WindowBuffer.h"

namespace {

// The length is given explicitly because construction from the literal alone would stop at the
// first NUL.
const std::string kStart("\0\0\1", 3);

// Payload bytes in which no start code can form.
std::string payload(std::size_t size, std::mt19937& rng)
{
    std::string s(size, 'A');
    for (char& c : s)
        c = static_cast<char>('A' + rng() % 26);
    return s;
}

// 8 MiB or more of VOPs of the given size (below the buffer's 1 MiB wait for a unit's end) behind one set of headers (resolution 30000).
const std::string& mpeg4Stream(std::size_t vopSize)
{
    // Each stream is built once per VOP size and reused by every run and by the memcpy baseline,
    // so both read identical bytes. The returned reference stays valid because std::map never
    // moves its nodes.
    static std::map<std::size_t, std::string> cache;
    std::string& s = cache[vopSize];
    if (s.empty()) {
        std::mt19937 rng(7);
        s = kStart + "\xB0\x01" + kStart + "\xB5\x09" + kStart + std::string(1, '\0') + kStart +
            std::string("\x20\x00\x84\x5D\x4C\x2F\xFF\xFF", 8);
        // VOPs are appended until the stream reaches the larger of 8 MiB and eight VOPs. For 1000
        // KiB VOPs, eight make 8000 KiB, which is below 8192 KiB, so 8 MiB decides. Only the first
        // VOP takes the first two-byte header.
        for (int n = 0; s.size() < std::max<std::size_t>(8 << 20, vopSize * 8); ++n)
            s += kStart + std::string(n == 0 ? "\xB6\x10" : "\xB6\x50", 2) + payload(vopSize, rng);
        // These closing headers mean the last VOP is followed by a start code, like every other
        // VOP.
        s += kStart + "\xB0\x01" + kStart + "\xB5\x09";
    }
    return s;
}

void Mpeg4Buffered(benchmark::State& state)
{
    const std::string& stream = mpeg4Stream(static_cast<std::size_t>(state.range(0)));
    const std::size_t chunk = static_cast<std::size_t>(state.range(1));
    std::size_t frames = 0;
    for (auto _ : state) {
        // A fresh buffer, filter and sink are made in each iteration, so no state carries over,
        // and their setup is part of the timed work.
        WindowBuffer buffer(131072, 131072);
        buffer.setFilter(boost::make_shared<CMPEG4Filter>(0));
        const auto sink = boost::make_shared<RecordingSink>();
        sink->keepFrames(false);
        buffer.setFrameSink(sink);
        // The last chunk is cut to what remains of the stream.
        for (std::size_t pos = 0; pos < stream.size(); pos += chunk)
            buffer.AddData(nullptr, stream.data() + pos, static_cast<int>(std::min(chunk, stream.size() - pos)),
                           timeval{});
        // The count is summed across all iterations; kIsRate divides it by the elapsed time.
        frames += sink->taken();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

void H264Buffered(benchmark::State& state)
{
    const std::size_t unitSize = static_cast<std::size_t>(state.range(0));
    std::mt19937 rng(7);
    std::vector<std::string> units = {std::string("\x67\x42\xc0\x1e\xaa", 5), std::string("\x68\xce\x38\x80", 4),
                                      "\x65" + payload(unitSize - 1, rng)};
    std::size_t total = 0;
    // total counts only the filler units, not the three fixed ones, and it sets the reported
    // bytes. At 50 KiB it takes 164 units, or 8396800 bytes.
    while (total < std::max<std::size_t>(8 << 20, unitSize * 8)) {
        units.push_back("\x41" + payload(unitSize - 1, rng));
        total += unitSize;
    }
    for (auto _ : state) {
        WindowBuffer buffer(131072, 131072);
        buffer.setFilter(boost::make_shared<CH264Filter>(0));
        const auto sink = boost::make_shared<RecordingSink>();
        sink->keepFrames(false);
        buffer.setFrameSink(sink);
        for (const std::string& unit : units)
            buffer.AddData(nullptr, unit.data(), static_cast<int>(unit.size()), timeval{});
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
}

void StartCodeMemcpy(benchmark::State& state)
{
    memcpyInChunks(state, mpeg4Stream(static_cast<std::size_t>(state.range(0))),
                   static_cast<std::size_t>(state.range(1)));
}

void Sizes(benchmark::internal::Benchmark* b)
{
    // Both unit sizes are paired with chunks of 1, 16 and 64 KiB.
    chunkSizes(b, "unit", {50L << 10, 1000L << 10}, {1L << 10, 16L << 10, 64L << 10}, false);
}

}  // namespace

BENCHMARK(Mpeg4Buffered)->Apply(Sizes);
// Applying the same Sizes gives each MPEG-4 case a memcpy case over the same stream and chunk
// size.
BENCHMARK(StartCodeMemcpy)->Apply(Sizes);
// Each unit goes in as one AddData call, so this benchmark takes no chunk argument.
BENCHMARK(H264Buffered)->ArgName("unit")->Arg(50 << 10)->Arg(1000 << 10)->Unit(benchmark::kMillisecond);
