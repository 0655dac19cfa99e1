// Archive playback intake: the stand-in archive server's frame stream pulled by
// the archive session's frame loop into a window buffer and its archive
// filter, with a frame sink that only counts frames, against the curl tool
// fetching the same stream into /dev/null. Both against the same server,
// serving as fast as the reader reads.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>

#include <benchmark/benchmark.h>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>

#include "ArchiveRequest.h"
#include "BaseCameraDataHolder.h"
#include "ByteTarget.h"
#include "ChildProcess.h"
#include "FrameworkLog.h"
#include "PlaybackRecording.h"
#include "RecordingSink.h"
#include "VaultorHTTPCamera.h"
#include "WindowBuffer.h"

extern char** environ;

namespace {

const char* const kStart = "2012-03-04 05:06:07";

// The recording and a server streaming it without pacing.
struct Stream {
    std::string name;
    std::unique_ptr<ChildProcess> server;
    int port = 0;
    double bytes = 0;  // of the frame stream's body
};

int runProgram(const std::vector<std::string>& args, std::string& out, double& cpu);
// Opens a session with the curl tool and reads its frame stream into
// /dev/null; answers the body's size, or -1, with curl's transfer time and
// the CPU time of the whole curl process.
double curlFetch(const Stream& s, double& seconds, double& cpu);

Stream& streamOf(int codec, int height, int seconds)
{
    static std::map<std::tuple<int, int, int>, Stream> streams;
    Stream& s = streams[{codec, height, seconds}];
    if (!s.server) {
        ZOR::FrameworkLog::initialise();
        PlaybackRecording::Shape shape;
        shape.codec = static_cast<PlaybackRecording::Codec>(codec);
        shape.width = height * 16 / 9;
        shape.height = height;
        shape.seconds = seconds;
        const boost::filesystem::path file = PlaybackRecording::make(LUMORRA_BENCH_RECORDINGS, shape);
        s.name = file.stem().string();
        s.server = std::make_unique<ChildProcess>(std::vector<std::string>{
            LUMORRA_ARCHIVE_SERVER, "--port", "0", "--recordings", file.parent_path().string(), "--pace", "fast", "--quiet"});
        const std::string address = s.server->waitForLine("listening ", 30);
        s.port = std::stoi(address.substr(address.rfind(':') + 1));
        double seconds = 0;
        double cpu = 0;
        s.bytes = curlFetch(s, seconds, cpu);
    }
    return s;
}

HolderPtr holderFor(const Stream& s)
{
    const boost::posix_time::ptime start = boost::posix_time::time_from_string(kStart);
    HolderPtr holder = boost::make_shared<BaseCameraDataHolder>(
        "bench", "site", s.name, 0, "127.0.0.1", s.port, s.port, 554, 9003, "", "", "H264", start,
        start + boost::posix_time::hours(1), 0, 25, 25, "", 0, 0, "", "", 0, "000000000000");
    holder->CreateCamera();
    return holder;
}

double cpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

// Counts the frames; wakes the bench at the end-of-recording frame.
class CountingSink : public RecordingSink {
public:
    CountingSink() { keepFrames(false); }
    int PushFrame(FramePtr& frame) override
    {
        if (frame->kind() == FRAME_END_OF_FILE) {
            std::lock_guard<std::mutex> lock(mutex_);
            ended_ = true;
            condition_.notify_all();
        }
        return RecordingSink::PushFrame(frame);
    }
    bool waitForEnd(std::chrono::seconds limit)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return condition_.wait_for(lock, limit, [this] { return ended_; });
    }
private:
    std::mutex mutex_;
    std::condition_variable condition_;
    bool ended_ = false;
};

// Runs a program; answers its exit status, its standard output through out,
// and the CPU seconds it used.
int runProgram(const std::vector<std::string>& args, std::string& out, double& cpu)
{
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeEnds[1]);
    char buffer[4096];
    ssize_t n;
    out.clear();
    while ((n = read(pipeEnds[0], buffer, sizeof buffer)) > 0)
        out.append(buffer, static_cast<std::size_t>(n));
    close(pipeEnds[0]);
    if (spawned != 0)
        return -1;
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    cpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double curlFetch(const Stream& s, double& seconds, double& cpu)
{
    const std::string base = "http://127.0.0.1:" + std::to_string(s.port) + "/";
    std::string id;
    double ignored = 0;
    if (runProgram({"curl", "-sf", base + "camera_V2?create=1&compname=bench&camsite=site&camname=" + s.name +
                                       "&codec=H264&start=2012-03-04T05:06:07&stop=2012-03-04T06:06:07"},
                   id, ignored) != 0 ||
        id.empty())
        return -1;
    std::string out;
    runProgram({"curl", "-sf", "-o", "/dev/null", base + "camera_play?id=" + id}, out, ignored);
    // curl's own time of the transfer (connect to end), without its start-up.
    const int status = runProgram({"curl", "-sf", "-o", "/dev/null", "-w", "%{size_download} %{time_total}",
                                   base + "camera_getFrames?id=" + id},
                                  out, cpu);
    double bytes = -1;
    if (std::sscanf(out.c_str(), "%lf %lf", &bytes, &seconds) != 2)
        bytes = -1;
    std::string stopped;
    runProgram({"curl", "-sf", "-o", "/dev/null", base + "camera_stop?id=" + id}, stopped, ignored);
    return status == 0 ? bytes : -1;
}

// Throughput and CPU per megabyte of the stream over all iterations.
void report(benchmark::State& state, const Stream& s, double seconds, double cpu)
{
    const double mb = s.bytes * static_cast<double>(state.iterations()) / 1e6;
    state.counters["MB"] = s.bytes / 1e6;
    if (seconds > 0 && mb > 0) {
        state.counters["MB/s"] = mb / seconds;
        state.counters["cpu_ms_per_MB"] = cpu * 1000 / mb;
    }
}

// One pull of the whole stream per iteration on an open, playing session
// whose video buffer hands frames to a counting sink. pull answers whether
// the whole stream arrived, and the seconds it took.
template <class Pull>
void measure(benchmark::State& state, Pull pull)
{
    Stream& stream =
        streamOf(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), static_cast<int>(state.range(2)));
    std::cout.setstate(std::ios::failbit);  // the client's per-socket lines
    double total = 0;
    double cpu = 0;
    for (auto _ : state) {
        HolderPtr holder = holderFor(stream);
        VaultorHTTPCamera camera(holder, false, "");
        camera.ResetStopSignals();
        const auto sink = boost::make_shared<CountingSink>();
        boost::shared_ptr<WindowBuffer> buffer(new WindowBuffer(1 << 20, 1 << 20));
        buffer->setFrameSink(sink);
        if (!camera.Connect(buffer)) {
            state.SkipWithError("no session");
            break;
        }
        camera.Play();
        const double cpuBefore = cpuSeconds();
        double seconds = 0;
        const bool whole = pull(camera, *holder, *sink, stream, seconds);
        cpu += cpuSeconds() - cpuBefore;
        camera.Stop();
        if (!whole) {
            state.SkipWithError("the stream did not arrive whole");
            break;
        }
        state.SetIterationTime(seconds);
        total += seconds;
    }
    std::cout.clear();
    report(state, stream, total, cpu);
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The frame loop into the buffer and its archive filter, up to the
// end-of-recording frame.
void Session(benchmark::State& state)
{
    measure(state, [](VaultorHTTPCamera& camera, BaseCameraDataHolder&, CountingSink& sink, const Stream&,
                      double& seconds) {
        const auto start = std::chrono::steady_clock::now();
        std::thread loader([&camera] { camera.GetFrames(); });
        const bool ended = sink.waitForEnd(std::chrono::seconds(60));
        seconds = secondsSince(start);
        camera.Stop();
        loader.join();
        return ended;
    });
}

// The session's HTTP client alone, taking the same stream the way the frame
// loop does into a store that only counts it: what the loop, buffer and
// filter add shows against this; what the client itself costs against the
// curl tool.
void ClientOnly(benchmark::State& state)
{
    measure(state, [](VaultorHTTPCamera& camera, BaseCameraDataHolder& holder, CountingSink&, const Stream& stream,
                      double& seconds) {
        const auto start = std::chrono::steady_clock::now();
        ZOR::CurlClientPtr client =
            ArchiveRequest::client(holder, "bench", false, "", ArchiveRequest::command(holder, "getFrames", camera.sessionId()),
                                   ArchiveRequest::kConnectTimeout, 0);
        client->setStore(boost::make_shared<ByteTarget>(false));
        client->start(camera.stopSignal(), BufferPtr(), false);
        double got = 0;
        while (got < stream.bytes && (client->waitForData() > 0 || client->getStatus() == RESULT_NOTHING))
            got += client->takeStored();
        seconds = secondsSince(start);
        client->stop();
        return got >= stream.bytes;
    });
}

// The peer: the curl tool reading the same frame stream into /dev/null.
void CurlTool(benchmark::State& state)
{
    Stream& stream =
        streamOf(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), static_cast<int>(state.range(2)));
    double total = 0;
    double cpu = 0;
    for (auto _ : state) {
        double seconds = 0;
        double used = 0;
        if (curlFetch(stream, seconds, used) != stream.bytes) {
            state.SkipWithError("curl failed");
            break;
        }
        state.SetIterationTime(seconds);
        total += seconds;
        cpu += used;
    }
    report(state, stream, total, cpu);
}

// Streams of about 100 MB: H.264 (parts of some ten kilobytes, a key picture
// each second) and MJPEG (every part a picture of some 50 KB). The client
// pauses the transfer while the loop is behind, so any length arrives whole.
void Streams(benchmark::internal::Benchmark* b, bool peer)
{
    b->ArgNames(peer ? std::vector<std::string>{"codec", "height", "seconds", "peer"}
                     : std::vector<std::string>{"codec", "height", "seconds"});
    const std::vector<std::vector<std::int64_t>> streams = {{PlaybackRecording::H264, 1080, 160},
                                                            {PlaybackRecording::MJPEG, 720, 90}};
    for (std::vector<std::int64_t> args : streams) {
        if (peer)
            args.push_back(1);
        b->Args(args);
    }
    b->UseManualTime()->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(Session)->Apply([](benchmark::internal::Benchmark* b) { Streams(b, false); });
BENCHMARK(ClientOnly)->Apply([](benchmark::internal::Benchmark* b) { Streams(b, false); });
BENCHMARK(CurlTool)->Apply([](benchmark::internal::Benchmark* b) { Streams(b, true); });
