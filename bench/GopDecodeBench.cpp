// Group-of-pictures decoding against ffmpeg decoding the same recording on one
// thread, and backward against forward playback of the same groups.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "Codes.h"
#include "Gop.h"
#include "GopTestOwner.h"
#include "PlaybackRecording.h"
#include "Process.h"

namespace {

const std::int64_t kStartMs = 1700000000000LL;

PlaybackRecording::Spec specOf(int height)
{
    PlaybackRecording::Spec s;
    s.codec = PlaybackRecording::H264;
    s.width = height * 16 / 9;
    s.height = height;
    s.seconds = 10;
    return s;
}

std::string fileOf(int height)
{
    return PlaybackRecording::make(LUMORRA_BENCH_RECORDINGS, specOf(height));
}

const std::vector<FramePtr>& framesOf(int height)
{
    static std::map<int, std::vector<FramePtr>> cache;
    auto& f = cache[height];
    if (f.empty())
        f = PlaybackRecording::frames(fileOf(height), kStartMs);
    return f;
}

std::vector<ZOR_Player::GopPtr> groupsOf(const std::vector<FramePtr>& frames, ZOR_Player::GopOwner* owner)
{
    std::vector<ZOR_Player::GopPtr> out;
    for (const FramePtr& f : frames) {
        if (f->kind() == FRAME_KEY) {
            out.push_back(ZOR_Player::GopPtr(new ZOR_Player::Gop()));
            out.back()->SetOwner(owner);
            out.back()->SetKeyFrame(f);
        } else if (f->kind() != FRAME_END_OF_FILE && !out.empty()) {
            out.back()->AddFrame(f);
        }
    }
    return out;
}

// Decodes every group and steps through it in one direction.
void play(benchmark::State& state, bool forward)
{
    const int height = static_cast<int>(state.range(0));
    const auto& frames = framesOf(height);
    std::size_t shown = 0;
    for (auto _ : state) {
        GopTestOwner owner(CODEC_H264);
        owner.hashPictures = false;
        auto groups = groupsOf(frames, &owner);
        if (!forward)
            std::reverse(groups.begin(), groups.end());
        for (auto& g : groups) {
            g->Decode();
            if (forward) {
                g->Rewind();
                while (g->StepForward(1) == ZOR_Player::Gop::MORE) {
                }
            } else {
                g->ToEnd();
                while (g->StepBackward(1) == ZOR_Player::Gop::MORE) {
                }
            }
            g->ReleasePictures();
        }
        shown += static_cast<std::size_t>(owner.shownCount.load());
    }
    state.counters["pictures/s"] = benchmark::Counter(static_cast<double>(shown), benchmark::Counter::kIsRate);
}

void GopDecode(benchmark::State& state)
{
    play(state, true);
}

void Reverse(benchmark::State& state)
{
    play(state, false);
}

// The peer: ffmpeg decoding the same recording on one thread, output discarded.
void FFmpeg(benchmark::State& state)
{
    const std::string file = fileOf(static_cast<int>(state.range(0)));
    framesOf(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        int status = 0;
        Platform::Process::run({"ffmpeg", "-nostdin", "-v", "error", "-threads", "1", "-i", file, "-f", "null", "-"},
                               status);
        if (status != 0)
            state.SkipWithError("ffmpeg failed");
    }
    state.counters["pictures/s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * specOf(static_cast<int>(state.range(0))).fps *
                                               specOf(static_cast<int>(state.range(0))).seconds),
                           benchmark::Counter::kIsRate);
}

void Forward(benchmark::State& state)
{
    play(state, true);
}

}  // namespace

BENCHMARK(GopDecode)->ArgName("height")->Arg(720)->Arg(1080)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(FFmpeg)->ArgNames({"height", "peer"})->Args({720, 1})->Args({1080, 1})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Reverse)->ArgName("height")->Arg(1080)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Forward)->ArgNames({"height", "peer"})->Args({1080, 1})->Unit(benchmark::kMillisecond)->UseRealTime();
