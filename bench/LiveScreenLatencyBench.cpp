// Live latency on screen: from a picture's arrival off the network to its
// first appearance on screen, p50 and p95, for lumorra-host in live mode on a
// directly reached RTSP camera and for `ffplay -fflags nobuffer -flags
// low_delay` on the same stream, in the same run, under the run's one Xvfb.
//
// The RTSP camera stand-in serves its time-coded recording (10 pictures a
// second, each picture showing its number) on a shared mount: every client
// receives the one stream the mount sends. A third client in this program, a
// plain libavformat reader over TCP, decodes each picture as it arrives and
// notes the time (the machine's steady clock): that is picture i's arrival,
// the same reference for both players. Both windows sit side by side and are
// read back from the screen every kSampleInterval; picture i's latency is its
// first reading on screen minus its arrival at the reader. Both sides are
// measured the same way, so the read-back's own delay (up to one interval
// plus a read) is in both figures alike. ratio_to_peer is our p50 over
// ffplay's; ratio_p95 the same for p95.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "BenchScreen.h"
#include "PeerProcess.h"
#include "RtspServerProcess.h"
#include "ScreenNumberReader.h"
#include "TimeCodedRecording.h"

namespace {

using Clock = std::chrono::steady_clock;
using Arrivals = std::map<int, Clock::time_point>;

// A Pelco camera on channel 1 asks for /stream1.
const char* const kPath = "/stream1";
const char* const kOurTitle = "Lumorra 0";
const char* const kPeerTitle = "lumorra-bench-live-peer";
constexpr int kWidth = TimeCodedRecording::kWidth;
constexpr int kHeight = TimeCodedRecording::kHeight;
// The recording's pictures carry a 2:1 display aspect (its grid's); ffplay
// would letterbox them, the player fills its window. ffplay is told square
// samples ("-vf setsar=1", a setting of the filter graph it always runs) so
// both windows show the same 320x240 picture.
// ffplay's window far below and right of ours (the screen is 1280x1024), so
// neither covers the other whatever size the host gives its window.
constexpr int kPeerLeft = 640;
constexpr int kPeerTop = 600;
// Short against the 100 ms between pictures, long enough to leave the players
// the processor.
constexpr auto kSampleInterval = std::chrono::milliseconds(2);
// Both players must show a picture within this of their start.
constexpr auto kStartLimit = std::chrono::seconds(15);
// Pictures measured: 12 seconds of the 25 the recording lasts.
constexpr auto kMeasured = std::chrono::seconds(12);
// lumorra-host plays this long, past the measurement; it is ended after it.
constexpr int kHostSeconds = 60;

// The plain reader: arrival time of each picture number, from its first
// decoded picture carrying that number.
class ArrivalReader {
public:
    explicit ArrivalReader(const std::string& url) : thread_([this, url] { run(url); }) {}
    ~ArrivalReader()
    {
        stop_ = true;
        thread_.join();
    }
    Arrivals arrivals()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return arrivals_;
    }
    std::string error()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return error_;
    }
    bool started() { return started_; }

private:
    void run(const std::string& url)
    {
        AVFormatContext* format = nullptr;
        AVCodecContext* codec = nullptr;
        AVPacket* packet = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        AVDictionary* options = nullptr;
        av_dict_set(&options, "rtsp_transport", "tcp", 0);
        av_dict_set(&options, "fflags", "nobuffer", 0);
        av_dict_set(&options, "timeout", "5000000", 0);  // microseconds
        try {
            if (avformat_open_input(&format, url.c_str(), nullptr, &options) < 0)
                throw std::runtime_error("the reader cannot open " + url);
            format->interrupt_callback.callback = [](void* stop) { return static_cast<std::atomic<bool>*>(stop)->load() ? 1 : 0; };
            format->interrupt_callback.opaque = &stop_;
            const int stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
            if (stream < 0)
                throw std::runtime_error("the reader found no video");
            const AVCodec* decoder = avcodec_find_decoder(format->streams[stream]->codecpar->codec_id);
            codec = avcodec_alloc_context3(decoder);
            avcodec_parameters_to_context(codec, format->streams[stream]->codecpar);
            codec->thread_count = 1;
            codec->flags |= AV_CODEC_FLAG_LOW_DELAY;
            if (avcodec_open2(codec, decoder, nullptr) < 0)
                throw std::runtime_error("the reader cannot open its decoder");
            started_ = true;
            while (!stop_ && av_read_frame(format, packet) >= 0) {
                const Clock::time_point at = Clock::now();
                if (packet->stream_index == stream && avcodec_send_packet(codec, packet) >= 0) {
                    while (avcodec_receive_frame(codec, frame) >= 0) {
                        const int number = TimeCodedRecording::decode(frame->width, frame->height, [&](int x, int y) {
                            return static_cast<int>(frame->data[0][y * frame->linesize[0] + x]);
                        });
                        std::lock_guard<std::mutex> lock(mutex_);
                        if (number >= 0)
                            arrivals_.emplace(number, at);
                    }
                }
                av_packet_unref(packet);
            }
        } catch (const std::exception& e) {
            std::lock_guard<std::mutex> lock(mutex_);
            error_ = e.what();
        }
        av_dict_free(&options);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
    }

    std::atomic<bool> stop_{false};
    std::atomic<bool> started_{false};
    std::mutex mutex_;
    Arrivals arrivals_;
    std::string error_;
    std::thread thread_;
};

// Latencies in milliseconds of the pictures seen on screen that the reader saw arrive.
std::vector<double> latencies(const Arrivals& shown, const Arrivals& arrived)
{
    std::vector<double> out;
    for (const auto& [number, at] : shown) {
        const auto arrival = arrived.find(number);
        if (arrival != arrived.end())
            out.push_back(std::chrono::duration<double, std::milli>(at - arrival->second).count());
    }
    return out;
}

double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<std::size_t>(p * v.size()))];
}

void LiveScreenLatency(benchmark::State& state)
{
    if (!BenchScreen::get()) {
        state.SkipWithError(BenchScreen::error());
        return;
    }
    setenv("LUMORRA_LOG_FILE", LUMORRA_BENCH_LOG, 1);
    for (auto _ : state) {
        try {
            RtspServerProcess::Options options;
            options.shared = true;
            RtspServerProcess camera(options);
            const std::string port = std::to_string(camera.port());
            const std::string url = "rtsp://127.0.0.1:" + port + kPath;
            // The reader starts the shared stream; both players join it.
            ArrivalReader reader(url);
            const Clock::time_point opening = Clock::now();
            while (!reader.started() && reader.error().empty() && Clock::now() - opening < kStartLimit)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!reader.started())
                throw std::runtime_error(reader.error().empty() ? "the reader did not start" : reader.error());
            PeerProcess host({LUMORRA_HOST,
                              "SRC=compname=bench&camsite=site&camname=cam&url=127.0.0.1&type=10001&codec=H264"
                              "&channel=1&admin_port=" + port + "&h264_port=" + port + "&mpeg4_port=" + port +
                                  "&restream_port=" + port + "&fps=" + std::to_string(TimeCodedRecording::kFps),
                              "width=" + std::to_string(kWidth), "height=" + std::to_string(kHeight), "codec=H264",
                              "mode=live", "--call", "Start", "--call", "Play", "--call",
                              "wait " + std::to_string(kHostSeconds)});
            PeerProcess peer({"ffplay", "-hide_banner", "-loglevel", "quiet", "-nostats", "-an", "-sn", "-fflags",
                              "nobuffer", "-flags", "low_delay", "-vf", "setsar=1", "-window_title", kPeerTitle, "-x",
                              std::to_string(kWidth), "-y", std::to_string(kHeight), "-left",
                              std::to_string(kPeerLeft), "-top", std::to_string(kPeerTop), url});
            ScreenNumberReader screen;
            Arrivals ours, theirs;
            const Clock::time_point launched = Clock::now();
            Clock::time_point until = Clock::time_point::max();
            while (Clock::now() < until) {
                const int our = screen.read(kOurTitle);
                const Clock::time_point ourAt = Clock::now();
                const int their = screen.read(kPeerTitle);
                const Clock::time_point theirAt = Clock::now();
                if (our >= 0)
                    ours.emplace(our, ourAt);
                if (their >= 0)
                    theirs.emplace(their, theirAt);
                if (until == Clock::time_point::max()) {
                    if (!ours.empty() && !theirs.empty())
                        until = Clock::now() + kMeasured;
                    else if (Clock::now() - launched > kStartLimit)
                        throw std::runtime_error(ours.empty() ? "lumorra-host showed no picture"
                                                              : "ffplay showed no picture");
                    if (!host.running() || !peer.running())
                        throw std::runtime_error("a player ended before showing a picture");
                }
                std::this_thread::sleep_for(kSampleInterval);
            }
            const Arrivals arrived = reader.arrivals();
            // The pictures both players show: the first shown by the later starter on.
            const int from = std::max(ours.begin()->first, theirs.begin()->first);
            ours.erase(ours.begin(), ours.lower_bound(from));
            theirs.erase(theirs.begin(), theirs.lower_bound(from));
            const std::vector<double> our = latencies(ours, arrived);
            const std::vector<double> their = latencies(theirs, arrived);
            if (our.empty() || their.empty())
                throw std::runtime_error("no picture both shown and seen arriving");
            state.counters["p50_ms"] = percentile(our, 0.5);
            state.counters["p95_ms"] = percentile(our, 0.95);
            state.counters["peer_p50_ms"] = percentile(their, 0.5);
            state.counters["peer_p95_ms"] = percentile(their, 0.95);
            state.counters["ratio_to_peer"] = percentile(our, 0.5) / std::max(percentile(their, 0.5), 1e-3);
            state.counters["ratio_p95"] = percentile(our, 0.95) / std::max(percentile(their, 0.95), 1e-3);
            state.counters["shown"] = static_cast<double>(our.size());
            state.counters["peer_shown"] = static_cast<double>(their.size());
            state.counters["arrived"] = static_cast<double>(arrived.size());
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            return;
        }
    }
}

}  // namespace

BENCHMARK(LiveScreenLatency)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
