#pragma once
// What the intake benchmarks share: memcpy of a stream in chunks (the peer
// every intake measurement is compared with) and their table of sizes.
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

// Copies stream in chunks of chunk bytes once per iteration.
inline void memcpyInChunks(benchmark::State& state, const std::string& stream, std::size_t chunk)
{
    std::vector<char> target(stream.size());
    for (auto _ : state) {
        for (std::size_t pos = 0; pos < stream.size(); pos += chunk)
            std::memcpy(target.data() + pos, stream.data() + pos, std::min(chunk, stream.size() - pos));
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}

// Every (unit size, chunk size) pair as arguments named unit and "chunk",
// followed by "peer" 1 for the memcpy peer.
inline void chunkSizes(benchmark::internal::Benchmark* b, const std::string& unit, std::initializer_list<long> sizes,
                       std::initializer_list<long> chunks, bool peer)
{
    b->ArgNames(peer ? std::vector<std::string>{unit, "chunk", "peer"} : std::vector<std::string>{unit, "chunk"});
    for (long size : sizes)
        for (long chunk : chunks) {
            if (peer)
                b->Args({size, chunk, 1});
            else
                b->Args({size, chunk});
        }
    b->Unit(benchmark::kMillisecond);
}
