// RTSP intake: CPU per second of stream of the RTSP client with the H.264
// filter behind it (the live player's intake), pulling a 20 Mbit/s 1080p H.264
// stream from the GStreamer RTSP server over TCP and over UDP, against the
// ffmpeg tool copying the same stream to nowhere in the same run; the CPU of a
// 1 frame a second stream (no busy loop); and the time a stop takes.
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/make_shared.hpp>

#include "CH264Filter.h"
#include "CZORRTSPClient.h"
#include "PeerProcess.h"
#include "RecordingCache.h"
#include "RecordingSink.h"
#include "RtspServerProcess.h"
#include "WindowBuffer.h"

namespace {

// Seconds of stream each measurement takes.
constexpr int kSeconds = 10;
// 4 << 20 is 4194304 bytes, passed as both of WindowBuffer's size arguments.
constexpr int kWindow = 4 << 20;

std::string recording(const std::string& name, const std::string& source, const std::string& bitRate)
{
    // The recording is made once under its name; the lambda only supplies the encoder arguments,
    // with captures copied because it may run after this call returns.
    return RecordingCache::path(LUMORRA_BENCH_RECORDINGS, name, [source, bitRate] {
        // A cap and buffer equal to the bit rate keep the stream near it; -g 25 gives one key
        // frame a second at 25 frames a second, and -bf 0 leaves out B-frames.
        return std::vector<std::string>{"-f",       "lavfi",   "-i",   source,     "-c:v",   "libx264",
                                        "-preset",  "ultrafast", "-b:v", bitRate, "-maxrate", bitRate,
                                        "-bufsize", bitRate,   "-g",   "25",       "-bf",    "0",
                                        "-pix_fmt", "yuv420p"};
    });
}

std::string hd()
{
    // 16 seconds of video, so the stream outlasts the 10 second pull.
    return recording("rtsp-1080p-20M.mkv", "testsrc2=size=1920x1080:rate=25:duration=" + std::to_string(kSeconds + 6),
                     "20M");
}

std::string oneFps()
{
    // 20 seconds of one frame a second, at 320x240 and 100 kbit/s.
    return recording("rtsp-1fps.mkv", "testsrc2=size=320x240:rate=1:duration=" + std::to_string(kSeconds + 10), "100k");
}

double processCpu()
{
    // Counts all threads of this process, so the stopper thread and anything else running in the
    // benchmark count too.
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

double childrenCpu()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    // Only children already reaped count; ffmpeg is reaped inside PeerProcess::wait(), before the
    // second reading.
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

struct Pull {
    double cpuPerSecond = 0;
    std::size_t frames = 0;
};

// Runs the client for kSeconds into a window buffer with the H.264 filter.
Pull pull(int port, bool tcp)
{
    auto sink = boost::make_shared<RecordingSink>();
    sink->keepFrames(false);
    auto window = boost::make_shared<WindowBuffer>(kWindow, kWindow);
    window->setFilter(FilterPtr(new CH264Filter(0)));
    window->setFrameSink(sink);
    ZOR::RTSPClientPtr client(new ZOR::CZORRTSPClient());
    client->setHost("127.0.0.1", port);
    // The "h264" path matches the /h264 in the URL ffmpeg pulls.
    client->prepare(tcp ? "TCP" : "UDP", "h264", 5);
    ZOR::StopSignalPtr signal(new ZOR::StopSignal());
    signal->Reset();
    const double cpu = processCpu();
    const auto start = std::chrono::steady_clock::now();
    // run() blocks this thread until the stopper raises the signal after kSeconds.
    std::thread stopper([signal] {
        std::this_thread::sleep_for(std::chrono::seconds(kSeconds));
        signal->Stop();
    });
    client->run(signal, window, nullptr, false);
    stopper.join();
    Pull result;
    // Divided by wall time, stop included: 2.5 s of CPU over 10.1 s gives about 0.25 of a core.
    result.cpuPerSecond = (processCpu() - cpu) / seconds(std::chrono::steady_clock::now() - start);
    result.frames = sink->taken();
    return result;
}

void RtspIntake(benchmark::State& state)
{
    const bool tcp = state.range(0) != 0;
    RtspServerProcess::Options options;
    options.h264 = hd();
    RtspServerProcess server(options);
    for (auto _ : state) {
        Pull result = pull(server.port(), tcp);
        // The reported time is cores used, not the duration of the pull.
        state.SetIterationTime(result.cpuPerSecond);
        state.counters["cpu_per_s"] = result.cpuPerSecond;
        state.counters["frames"] = static_cast<double>(result.frames);
        // Fewer than 200 frames in 10 seconds, under 20 of the source's 25 a second, means the
        // intake lost frames.
        if (result.frames < static_cast<std::size_t>(kSeconds * 20))
            state.SkipWithError("too few frames");
    }
}

void FFmpegCopy(benchmark::State& state)
{
    const bool tcp = state.range(0) != 0;
    RtspServerProcess::Options options;
    options.h264 = hd();
    RtspServerProcess server(options);
    for (auto _ : state) {
        const double cpu = childrenCpu();
        const auto start = std::chrono::steady_clock::now();
        // Copying to the null muxer only demuxes, with no decoding, for kSeconds of stream.
        PeerProcess ffmpeg({"ffmpeg", "-nostdin", "-loglevel", "error", "-rtsp_transport", tcp ? "tcp" : "udp", "-i",
                            "rtsp://127.0.0.1:" + std::to_string(server.port()) + "/h264", "-t",
                            std::to_string(kSeconds), "-c", "copy", "-f", "null", "-"});
        // Thirty seconds allows for start-up; a timeout gives -1 and the run is skipped.
        const int status = ffmpeg.wait(std::chrono::seconds(kSeconds * 3));
        // The wall time includes ffmpeg's start-up, so its figure is an average over the whole
        // process.
        const double perSecond = (childrenCpu() - cpu) / seconds(std::chrono::steady_clock::now() - start);
        state.SetIterationTime(perSecond);
        state.counters["cpu_per_s"] = perSecond;
        if (status != 0)
            state.SkipWithError("ffmpeg failed");
    }
}

// A camera sending one picture a second: the client waits, it does not spin.
void RtspOneFrameASecond(benchmark::State& state)
{
    RtspServerProcess::Options options;
    options.h264 = oneFps();
    RtspServerProcess server(options);
    for (auto _ : state) {
        Pull result = pull(server.port(), state.range(0) != 0);
        state.SetIterationTime(result.cpuPerSecond);
        // Percent of one core: 0.004 cores a second reads as 0.4.
        state.counters["core_percent"] = 100 * result.cpuPerSecond;
    }
}

// From the stop signal to the end of the run, while a stream flows.
void RtspStopLatency(benchmark::State& state)
{
    RtspServerProcess server;
    std::vector<double> latencies;
    for (auto _ : state) {
        auto target = boost::make_shared<RecordingSink>();
        target->keepFrames(false);
        auto window = boost::make_shared<WindowBuffer>(kWindow, kWindow);
        window->setFilter(FilterPtr(new CH264Filter(0)));
        window->setFrameSink(target);
        ZOR::RTSPClientPtr client(new ZOR::CZORRTSPClient());
        client->setHost("127.0.0.1", server.port());
        client->prepare(state.range(0) ? "TCP" : "UDP", "h264", 5);
        ZOR::StopSignalPtr signal(new ZOR::StopSignal());
        signal->Reset();
        std::atomic<bool> done{false};
        std::chrono::steady_clock::time_point ended;
        // ended is written on the runner thread and read only after join, which orders the two.
        std::thread runner([&] {
            client->run(signal, window, nullptr, false);
            ended = std::chrono::steady_clock::now();
            done = true;
        });
        // Two seconds of stream flow before the stop, so the client is mid-stream when signalled.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const auto stopped = std::chrono::steady_clock::now();
        signal->Stop();
        runner.join();
        const double latency = seconds(ended - stopped);
        latencies.push_back(latency);
        state.SetIterationTime(latency);
    }
    // With five iterations, the median is index 2, the third smallest.
    std::sort(latencies.begin(), latencies.end());
    state.counters["max_ms"] = 1000 * latencies.back();
    state.counters["median_ms"] = 1000 * latencies[latencies.size() / 2];
}

}  // namespace

// Each transport runs once; Arg(1) is TCP and Arg(0) is UDP.
BENCHMARK(RtspIntake)->ArgName("tcp")->Arg(1)->Arg(0)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(FFmpegCopy)
    ->ArgNames({"tcp", "peer"})
    ->Args({1, 1})
    ->Args({0, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(RtspOneFrameASecond)->ArgName("one_fps_tcp")->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
// Five runs per transport give the median and maximum counters.
BENCHMARK(RtspStopLatency)->ArgName("tcp")->Arg(1)->Arg(0)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
