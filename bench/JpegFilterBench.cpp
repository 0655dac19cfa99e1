// JPEG intake throughput: a camera's multipart MJPEG stream, and a stream of
// single pictures, cut into frames through the window buffer with the JPEG
// filters, against memcpy of the same bytes in the same chunks.
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/make_shared.hpp>

#include "CJPEGPlaybackFilter.h"
#include "CMJPEGFilter.h"
#include "ChunkedCopy.h"
#include "RecordingSink.h"
#include "WindowBuffer.h"

namespace {

// Each stream holds at least this many bytes, so every size sees many pictures.
constexpr std::size_t kStreamBytes = 8 << 20;

// A picture of size bytes shaped as an encoder writes one: start of image, a
// quantisation table, a frame header, start of scan, entropy-coded data with
// 0xFF stuffed as FF 00, end of image.
std::string picture(std::size_t size, std::mt19937& rng)
{
    std::string p = "\xFF\xD8\xFF\xDB";
    p += '\x00';
    p += '\x43';
    p.append(0x41, '\x10');
    p += "\xFF\xC0";
    p += std::string("\x00\x0B\x08\x02\xD0\x05\x00\x01\x01\x22\x00", 11);
    p += "\xFF\xDA";
    p += std::string("\x00\x08\x01\x01\x00\x00\x3F\x00", 8);
    while (p.size() + 2 < size) {
        const char c = static_cast<char>(rng());
        p += c;
        if (c == '\xFF')
            p += '\x00';
    }
    p.resize(size - 2);
    if (p.back() == '\xFF')
        p.back() = '\x01';
    return p + "\xFF\xD9";
}

const std::string& streamOf(std::size_t pictureSize, bool multipart)
{
    static std::map<std::pair<std::size_t, bool>, std::string> cache;
    std::string& s = cache[{pictureSize, multipart}];
    if (s.empty()) {
        std::mt19937 rng(42);
        while (s.size() < kStreamBytes) {
            const std::string p = picture(pictureSize, rng);
            if (multipart)
                s += "--myboundary\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(p.size()) +
                     "\r\n\r\n";
            s += p;
            if (multipart)
                s += "\r\n";
        }
    }
    return s;
}

void measure(benchmark::State& state, bool multipart)
{
    const std::string& stream = streamOf(static_cast<std::size_t>(state.range(0)), multipart);
    const std::size_t chunk = static_cast<std::size_t>(state.range(1));
    std::size_t frames = 0;
    for (auto _ : state) {
        WindowBuffer buffer(131072, 131072);
        buffer.setFilter(multipart ? FilterPtr(new CMJPEGFilter("\r\n\r\n")) : FilterPtr(new CJPEGPlaybackFilter()));
        const auto sink = boost::make_shared<RecordingSink>();
        sink->keepFrames(false);
        buffer.setFrameSink(sink);
        boost::posix_time::ptime last;
        for (std::size_t pos = 0; pos < stream.size(); pos += chunk)
            buffer.AddData(&last, stream.data() + pos, static_cast<int>(std::min(chunk, stream.size() - pos)),
                           timeval{});
        frames += sink->taken();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

void MjpegIntake(benchmark::State& state)
{
    measure(state, true);
}

void JpegPlaybackIntake(benchmark::State& state)
{
    measure(state, false);
}

void JpegMemcpy(benchmark::State& state)
{
    memcpyInChunks(state, streamOf(static_cast<std::size_t>(state.range(0)), true),
                   static_cast<std::size_t>(state.range(1)));
}

void Sizes(benchmark::internal::Benchmark* b, bool peer)
{
    chunkSizes(b, "picture", {50L << 10, 256L << 10, 1000L << 10}, {1L << 10, 16L << 10, 64L << 10}, peer);
}

}  // namespace

BENCHMARK(MjpegIntake)->Apply([](benchmark::internal::Benchmark* b) { Sizes(b, false); });
BENCHMARK(JpegPlaybackIntake)->Apply([](benchmark::internal::Benchmark* b) { Sizes(b, false); });
BENCHMARK(JpegMemcpy)->Apply([](benchmark::internal::Benchmark* b) { Sizes(b, true); });
