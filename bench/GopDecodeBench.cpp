// Group-of-pictures decoding against ffmpeg decoding the same recording on one
// thread, and backward against forward playback of the same groups.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "Codes.h"
#include "Gop.h"
#include "GopBuffer.h"
#include "GopTestOwner.h"
#include "PlayMode.h"
#include "PlaybackRecording.h"
#include "Process.h"

namespace {

const std::int64_t kStartMs = 1700000000000LL;

PlaybackRecording::Shape specOf(int height)
{
    PlaybackRecording::Shape s;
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
            g->Decode(owner.Decoding());
            if (forward) {
                g->Rewind();
                while (owner.StepForward(*g, 1) == ZOR_Player::Gop::MORE) {
                }
            } else {
                g->ToEnd();
                while (owner.StepBackward(*g, 1) == ZOR_Player::Gop::MORE) {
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

namespace {

// Peak memory of the Gop buffer over a long 1080p recording: twenty minutes of
// groups (the ten seconds recorded, repeated with later times) filed while a
// player-like cursor walks them with the decoder thread busy, turning round
// 50 times. Reports the peak decoded and encoded bytes against their budgets
// and the process's peak resident size.
void PeakMemory(benchmark::State& state)
{
    const auto& frames = framesOf(1080);
    const boost::posix_time::ptime start = frames.front()->time();
    for (auto _ : state) {
        GopTestOwner owner(CODEC_H264, start);
        owner.hashPictures = false;
        const int fps = 25, gop = 25;
        ZOR_Player::GopBuffer buffer(25, 50, 60 * 10 * fps / gop);
        owner.Own(buffer);
        buffer.Start();
        const auto source = groupsOf(frames, &owner);
        const int total = 20 * 60 * fps / gop;  // twenty minutes of groups
        std::atomic<bool> stop{false};
        std::thread feeder([&] {
            for (int g = 0; g < total && !stop; ++g) {
                // A copy of a recorded group, retimed g seconds on.
                const auto& from = source[static_cast<std::size_t>(g) % source.size()];
                ZOR_Player::GopPtr copy(new ZOR_Player::Gop());
                copy->SetOwner(&owner);
                const boost::posix_time::time_duration shift =
                    boost::posix_time::seconds(g) - (from->KeyTime() - start);
                auto retime = [&](const FramePtr& f) {
                    FramePtr c = Frame::Create(f->length());
                    c->Append(f->data(), f->length());
                    c->setKind(f->kind());
                    c->setType(f->type());
                    c->setTime(f->time() + shift);
                    return c;
                };
                copy->SetKeyFrame(retime(from->KeyFrame()));
                for (const FramePtr& f : from->Frames())
                    copy->AddFrame(retime(f));
                while (!stop && buffer.Add(g * 1000, copy) < 0) {
                }
            }
        });
        std::size_t peakDecoded = 0, peakEncoded = 0;
        while (buffer.Count() < 4)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        buffer.GetGopAt(0);
        int turns = 0, visited = 0;
        for (int step = 0; turns < 50; ++step) {
            // Three groups forward, two back: the cursor drifts forward,
            // trimming behind it, and turns round 50 times.
            const int mode = (step % 5) < 3 ? ZOR_Player::PLAY_FORWARD : ZOR_Player::PLAY_BACKWARD;
            if (step % 5 == 0 || step % 5 == 3) {
                ++turns;
                buffer.ClearQueue();
            }
            ZOR_Player::GopPtr g = buffer.NextInDirection(mode);
            if (!g) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            ++visited;
            buffer.Queue(g);
            for (const auto& a : buffer.PeekAhead(3, mode))
                buffer.Queue(a);
            for (int i = 0; i < 2000 && !g->IsDecoded(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            peakDecoded = std::max(peakDecoded, buffer.DecodedBytes());
            peakEncoded = std::max(peakEncoded, buffer.EncodedBytes());
        }
        // Fill to the end while nothing plays: the encoded budget holds.
        for (int i = 0; i < 200 && buffer.Count() < buffer.Capacity(); ++i) {
            peakEncoded = std::max(peakEncoded, buffer.EncodedBytes());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        stop = true;
        feeder.join();
        buffer.Stop();
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        state.counters["visited"] = visited;
        state.counters["decodedPeakMiB"] = static_cast<double>(peakDecoded) / (1 << 20);
        state.counters["decodedBudgetMiB"] = static_cast<double>(ZOR_Player::GopBuffer::kDefaultDecodedBudget) / (1 << 20);
        state.counters["encodedPeakMiB"] = static_cast<double>(peakEncoded) / (1 << 20);
        state.counters["encodedBudgetMiB"] = static_cast<double>(ZOR_Player::GopBuffer::kDefaultEncodedBudget) / (1 << 20);
        state.counters["maxRssMiB"] = static_cast<double>(usage.ru_maxrss) / 1024;
    }
}

}  // namespace

BENCHMARK(PeakMemory)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
