// Group-of-pictures decoding against a plain libavcodec loop decoding the same
// packets in the same process with the same decoder settings (the player's
// own: one thread, the same flags), and backward against forward playback of
// the same groups. The recordings: H.264 with a key frame a second, H.264
// with B-frames and MPEG-4 with B-frames. The peer also reports the ffmpeg
// tool's own time for decoding the recording file (its -benchmark rtime:
// demuxing and decoding on one thread, without its process start) as
// tool_ms, and each side how many pictures a pass gives (pictures).
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "AllocationCounter.h"
#include "Codes.h"
#include "Gop.h"
#include "GopBuffer.h"
#include "GopTestOwner.h"
#include "PlayMode.h"
#include "ToolTime.h"
#include "PlaybackRecording.h"
#include "VideoDecoder.h"

namespace {

const std::int64_t kStartMs = 1700000000000LL;
constexpr std::chrono::milliseconds kToolLimit{60000};  // for the ffmpeg tool to decode a recording

// The arguments "recording" (a PlaybackRecording::Codec) and "height".
PlaybackRecording::Shape specOf(benchmark::State& state)
{
    PlaybackRecording::Shape s;
    s.codec = static_cast<PlaybackRecording::Codec>(state.range(0));
    s.height = static_cast<int>(state.range(1));
    s.width = s.height * 16 / 9;
    s.seconds = 10;
    return s;
}

std::string fileOf(const PlaybackRecording::Shape& shape)
{
    return PlaybackRecording::make(LUMORRA_BENCH_RECORDINGS, shape);
}

const std::vector<FramePtr>& framesOf(const PlaybackRecording::Shape& shape)
{
    static std::map<std::pair<int, int>, std::vector<FramePtr>> cache;
    auto& f = cache[{shape.codec, shape.height}];
    if (f.empty())
        f = PlaybackRecording::frames(fileOf(shape), kStartMs);
    return f;
}

std::vector<ZOR_Player::GopPtr> groupsOf(const std::vector<FramePtr>& frames, ZOR_Player::GopOwner* owner)
{
    std::vector<ZOR_Player::GopPtr> out;
    for (const FramePtr& f : frames) {
        if (f->kind() == FRAME_KEY) {
            ZOR_Player::GopPtr gop(new ZOR_Player::Gop());
            gop->SetOwner(owner);
            gop->SetKeyFrame(f);
            // As the player files them: each group follows the one before.
            if (!out.empty())
                gop->SetPredecessor(out.back());
            out.push_back(gop);
        } else if (f->kind() != FRAME_END_OF_FILE && !out.empty()) {
            out.back()->AddFrame(f);
        }
    }
    return out;
}

// Decodes every group and steps through it in one direction.
void play(benchmark::State& state, bool forward)
{
    const PlaybackRecording::Shape shape = specOf(state);
    const auto& frames = framesOf(shape);
    std::size_t shown = 0;
    for (auto _ : state) {
        GopTestOwner owner(PlaybackRecording::codecType(shape.codec));
        owner.hashPictures = false;
        auto groups = groupsOf(frames, &owner);
        if (!forward)
            std::reverse(groups.begin(), groups.end());
        // Forward, the groups decode as one run, as the player's decoder
        // thread decodes them; each group is played once the next one is
        // decoded (which gives it its last pictures).
        ZOR_Player::DecodeChain chain;
        chain.keepOpen = [&](const ZOR_Player::GopPtr& g) { return forward && g != groups.back(); };
        ZOR_Player::GopDecoding with = owner.Decoding();
        with.chain = &chain;
        auto playOut = [&](const ZOR_Player::GopPtr& g) {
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
        };
        for (std::size_t i = 0; i < groups.size(); ++i) {
            groups[i]->Decode(with);
            if (!forward)
                playOut(groups[i]);
            else if (i > 0)
                playOut(groups[i - 1]);
        }
        if (forward && !groups.empty())
            playOut(groups.back());
        shown += static_cast<std::size_t>(owner.shownCount.load());
    }
    state.counters["pictures/s"] = benchmark::Counter(static_cast<double>(shown), benchmark::Counter::kIsRate);
    state.counters["pictures"] = static_cast<double>(shown) / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
}

void GopDecode(benchmark::State& state)
{
    play(state, true);
}

void Reverse(benchmark::State& state)
{
    play(state, false);
}

// Heap allocations of the decoder thread per picture after warm-up: the
// groups of a recording decoded forward with one decoder and copier as the
// Gop buffer's decoder thread decodes them, holding the pictures of the last
// kHeldGroups groups (the group playing and those decoded ahead) and letting
// older ones go, as the buffer does on that thread. A first pass warms up;
// the second is counted: allocations and kilobytes per picture decoded. With
// "converted" the copier's geometry is fixed at 720p first, as after a change
// of size mid-stream, so that every picture is converted into a copy.
constexpr std::size_t kHeldGroups = 4;

void DecoderAllocations(benchmark::State& state)
{
    const PlaybackRecording::Shape shape = specOf(state);
    const auto& frames = framesOf(shape);
    for (auto _ : state) {
        GopTestOwner owner(PlaybackRecording::codecType(shape.codec));
        if (state.range(2)) {
            AVFrame* fixing = av_frame_alloc();
            fixing->width = 1280;
            fixing->height = 720;
            fixing->format = AV_PIX_FMT_YUV420P;
            av_frame_get_buffer(fixing, 0);
            AVFrame* fixed = owner.Decoding().copier->Copy(fixing);
            av_frame_free(&fixed);
            av_frame_free(&fixing);
        }
        std::uint64_t allocations = 0, bytes = 0;
        int before = 0;
        for (int pass = 0; pass < 2; ++pass) {
            auto groups = groupsOf(frames, &owner);
            before = owner.decoded;
            // As the player's decoder thread: one run of groups.
            ZOR_Player::DecodeChain chain;
            chain.keepOpen = [&](const ZOR_Player::GopPtr& g) { return g != groups.back(); };
            ZOR_Player::GopDecoding with = owner.Decoding();
            with.chain = &chain;
            if (pass == 1)
                AllocationCounter::start();
            for (std::size_t i = 0; i < groups.size(); ++i) {
                groups[i]->Decode(with);
                if (i >= kHeldGroups)
                    groups[i - kHeldGroups]->ReleasePictures();
            }
            if (pass == 1) {
                allocations = AllocationCounter::stop();
                bytes = AllocationCounter::bytes();
            }
        }
        const double pictures = std::max(1, owner.decoded - before);
        state.counters["allocs_per_picture"] = static_cast<double>(allocations) / pictures;
        state.counters["alloc_kib_per_picture"] = static_cast<double>(bytes) / 1024 / pictures;
    }
}

// The peer: the player's decoder settings in a bare libavcodec loop over the
// same packets as GopDecode, in the same order, ended with a drain; the
// pictures are only counted, and with held the last held of them are kept
// (as many distinct buffers for the decoder to write) before they are let go.
// Packets are copied into padded buffers before the clock runs.
void decodeLoop(benchmark::State& state, std::size_t held)
{
    const PlaybackRecording::Shape shape = specOf(state);
    std::vector<AVPacket*> packets;
    for (const FramePtr& f : framesOf(shape)) {
        if (f->kind() == FRAME_END_OF_FILE)
            continue;
        AVPacket* p = av_packet_alloc();
        if (p && av_new_packet(p, f->length()) == 0)
            std::copy(f->data(), f->data() + f->length(), p->data);
        packets.push_back(p);
    }
    AVFrame* picture = av_frame_alloc();
    std::size_t decoded = 0;
    for (auto _ : state) {
        ZOR_Player::VideoDecoder decoder;
        decoder.Open(PlaybackRecording::codecType(shape.codec));
        AVCodecContext* context = decoder.Context();
        std::deque<AVFrame*> kept;
        auto receive = [&] {
            while (avcodec_receive_frame(context, picture) >= 0) {
                ++decoded;
                if (held > 0) {
                    kept.push_back(av_frame_clone(picture));
                    if (kept.size() > held) {
                        av_frame_free(&kept.front());
                        kept.pop_front();
                    }
                }
                av_frame_unref(picture);
            }
        };
        for (AVPacket* p : packets) {
            if (avcodec_send_packet(context, p) == AVERROR(EAGAIN)) {
                receive();
                avcodec_send_packet(context, p);
            }
            receive();
        }
        avcodec_send_packet(context, nullptr);
        receive();
        for (AVFrame*& f : kept)
            av_frame_free(&f);
    }
    av_frame_free(&picture);
    for (AVPacket*& p : packets)
        av_packet_free(&p);
    state.counters["pictures/s"] = benchmark::Counter(static_cast<double>(decoded), benchmark::Counter::kIsRate);
    state.counters["pictures"] =
        static_cast<double>(decoded) / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    if (held > 0)
        return;
    const double tool = ffmpegDecodeSeconds(fileOf(shape), kToolLimit);
    if (tool < 0)
        state.SkipWithError("the ffmpeg tool failed");
    else
        state.counters["tool_ms"] = tool * 1000;
}

void FFmpeg(benchmark::State& state)
{
    decodeLoop(state, 0);
}

// The same loop holding a group's pictures (a second of them, the recordings'
// key frame interval), as a decoded group holds them until they are shown:
// what holding them costs the decoder, against the plain loop.
void FFmpegHoldingAGroup(benchmark::State& state)
{
    decodeLoop(state, static_cast<std::size_t>(specOf(state).gop));
}

void Forward(benchmark::State& state)
{
    play(state, true);
}

// recording: 0 H.264, 1 H.264 with B-frames, 2 MPEG-4 with B-frames (PlaybackRecording::Codec).
void recordings(benchmark::internal::Benchmark* b, bool peer)
{
    using R = PlaybackRecording;
    b->ArgNames(peer ? std::vector<std::string>{"recording", "height", "peer"}
                     : std::vector<std::string>{"recording", "height"});
    for (const auto& [recording, height] : std::vector<std::pair<int, int>>{
             {R::H264, 720}, {R::H264, 1080}, {R::H264_BFRAMES, 1080}, {R::MPEG4_BFRAMES, 720}, {R::MPEG4_BFRAMES, 1080}})
        b->Args(peer ? std::vector<std::int64_t>{recording, height, 1} : std::vector<std::int64_t>{recording, height});
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

void played(benchmark::internal::Benchmark* b)
{
    recordings(b, false);
}

void decodedByPeer(benchmark::internal::Benchmark* b)
{
    recordings(b, true);
}

}  // namespace

BENCHMARK(GopDecode)->Apply(played);
BENCHMARK(FFmpeg)->Apply(decodedByPeer);
BENCHMARK(FFmpegHoldingAGroup)->Apply(played);
BENCHMARK(DecoderAllocations)
    ->ArgNames({"recording", "height", "converted"})
    ->Args({PlaybackRecording::H264, 1080, 0})
    ->Args({PlaybackRecording::MPEG4_BFRAMES, 1080, 0})
    ->Args({PlaybackRecording::H264, 1080, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(Reverse)->ArgNames({"recording", "height"})->Args({PlaybackRecording::H264, 1080})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Forward)
    ->ArgNames({"recording", "height", "peer"})
    ->Args({PlaybackRecording::H264, 1080, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

namespace {

// Peak memory of the Gop buffer over a long 1080p recording: twenty minutes of
// groups (the ten seconds recorded, repeated with later times) filed while a
// player-like cursor walks them with the decoder thread busy, turning round
// 50 times. Reports the peak decoded and encoded bytes against their budgets
// and the process's peak resident size.
void PeakMemory(benchmark::State& state)
{
    PlaybackRecording::Shape shape;
    shape.height = 1080;
    shape.width = 1920;
    shape.seconds = 10;
    const auto& frames = framesOf(shape);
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
