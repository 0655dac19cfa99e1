// The live player alone, fed frames of ffmpeg-made recordings as a loader
// would, drawing into a display back-end that only notes when each picture
// arrives (no window: what is measured is the player's own work and waits).
//
// - LiveLatency: from a frame's arrival (PushFrame) to its picture reaching
//   the display, p50 and p95, for a 25 fps camera fed at its own rate; the
//   player steers its picture queue to the target depth (6 at 25 fps), so the
//   figure is about that many frame times. No peer here: the figure beside
//   ffplay's, both read back on screen, is LiveScreenLatency.
// - LiveThroughput: 1080p H.264 decoded and handed to the display as fast as
//   the player goes (stamps 1 ms apart, so the pacing waits nothing), in
//   pictures per second, beside `ffmpeg -threads 1 -f null` decoding the same
//   recording in the same run (ratio_to_peer: the player's rate over
//   ffmpeg's; ffmpeg's own time without its process start).
// - LiveOutageWakeups: the player's two threads' context switches per second
//   while no frame comes (an outage being shown).
// - LivePeakMemory: a 4K camera pushing twice as many frames as its stamps
//   say: the largest byte count the picture queue held (queued_mib) against
//   the budget, and the process's peak resident growth during the run.
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>

#include "CLivePlayer.h"
#include "Codes.h"
#include "ToolTime.h"
#include "PlaybackRecording.h"
#include "PluginWindow.h"
#include "VideoBase.h"

namespace {

using Clock = std::chrono::steady_clock;
using boost::posix_time::ptime;
using ZOR_Player::CLivePlayer;

const ptime kEpoch(boost::gregorian::date(1970, 1, 1));
constexpr std::int64_t kStartMs = 1800000000000LL;

// Notes the time each picture reaches it, by the picture's own time; keeps none.
class NotingDisplay : public ZOR_Player::VideoBase {
public:
    int DisplayImage(boost::shared_ptr<ZOR::CAVFrame> picture) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (picture)
            shown_.emplace_back(picture->time(), Clock::now());
        return 0;
    }
    void ToggleFullScreen() override {}
    int InitAPI(Platform::WindowHandle) override { return 0; }
    int ConfigAPI(ZOR_Player::tagRECT area, AVCodecContext* video, AVCodecContext*) override
    {
        area_ = area;
        videoContext_ = video;
        return 0;
    }
    int CloseAPI() override { return 0; }
    void ResizeWindow(int, int) override {}
    void ClearScreen(int, int, int, int) override {}
    std::vector<std::pair<ptime, Clock::time_point>> shown()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return shown_;
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<ptime, Clock::time_point>> shown_;
};

std::string recording(int width, int height, int seconds)
{
    PlaybackRecording::Shape shape;
    shape.codec = PlaybackRecording::H264;
    shape.width = width;
    shape.height = height;
    shape.seconds = seconds;
    return PlaybackRecording::make(LUMORRA_BENCH_RECORDINGS, shape);
}

// The recording's video frames, restamped stepMs apart.
std::vector<FramePtr> framesOf(const std::string& path, int stepMs)
{
    std::vector<FramePtr> out;
    for (const FramePtr& f : PlaybackRecording::frames(path, kStartMs)) {
        if (f->kind() == FRAME_END_OF_FILE)
            continue;
        f->setTime(kEpoch + boost::posix_time::milliseconds(kStartMs + static_cast<std::int64_t>(out.size()) * stepMs));
        out.push_back(f);
    }
    return out;
}

struct Rig {
    boost::shared_ptr<NotingDisplay> display{new NotingDisplay()};
    boost::shared_ptr<CLivePlayer> player;
    FB::PluginWindow window{1};
    Rig(int width, int height)
    {
        player.reset(new CLivePlayer(boost::shared_ptr<ZOR_Player::PlayerEventSink>(), "bench",
                                     ZOR_Player::VideoPtr(display)));
        player->SetWindow(&window);
        player->Init(0, 0, width, height, CODEC_H264, "", false, 25, 25);
        player->Start();
    }
    ~Rig() { player->Stop(); }
};

double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<std::size_t>(p * v.size()))];
}

void LiveLatency(benchmark::State& state)
{
    const std::vector<FramePtr> frames = framesOf(recording(640, 360, 12), 40);
    for (auto _ : state) {
        Rig rig(640, 360);
        std::map<ptime, Clock::time_point> arrived;
        const auto start = Clock::now();
        for (std::size_t i = 0; i < frames.size(); ++i) {
            std::this_thread::sleep_until(start + std::chrono::milliseconds(40 * i));
            arrived[frames[i]->time()] = Clock::now();
            FramePtr f = frames[i];
            rig.player->PushFrame(f);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        std::vector<double> ms;
        for (const auto& [time, at] : rig.display->shown())
            if (arrived.count(time))
                ms.push_back(std::chrono::duration<double, std::milli>(at - arrived[time]).count());
        state.counters["p50_ms"] = percentile(ms, 0.5);
        state.counters["p95_ms"] = percentile(ms, 0.95);
        state.counters["shown"] = static_cast<double>(ms.size());
        state.counters["frames"] = static_cast<double>(frames.size());
    }
}

void LiveThroughput(benchmark::State& state)
{
    const std::string path = recording(1920, 1080, 10);
    const std::vector<FramePtr> frames = framesOf(path, 1);
    for (auto _ : state) {
        const double peerSeconds = ffmpegDecodeSeconds(path, std::chrono::milliseconds(120000));
        if (peerSeconds <= 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
        Rig rig(1920, 1080);
        const auto start = Clock::now();
        for (const FramePtr& frame : frames) {
            FramePtr f = frame;
            rig.player->PushFrame(f);
        }
        while (rig.display->shown().size() < frames.size() && Clock::now() - start < std::chrono::seconds(120))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const auto shown = rig.display->shown();
        const double seconds = std::chrono::duration<double>(shown.back().second - start).count();
        state.SetIterationTime(seconds);
        state.counters["pictures_per_s"] = shown.size() / seconds;
        state.counters["peer_pictures_per_s"] = frames.size() / peerSeconds;
        state.counters["ratio_to_peer"] = (shown.size() / seconds) / (frames.size() / peerSeconds);
        state.counters["shown"] = static_cast<double>(shown.size());
    }
}

// Context switches of this process's threads with the name, summed.
long switchesOf(const std::vector<std::string>& names)
{
    long sum = 0;
    for (const auto& task : boost::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path().string() + "/comm");
        std::string name;
        std::getline(comm, name);
        if (std::find(names.begin(), names.end(), name) == names.end())
            continue;
        std::ifstream status(task.path().string() + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                sum += std::stol(line.substr(line.find(':') + 1));
    }
    return sum;
}

void LiveOutageWakeups(benchmark::State& state)
{
    const std::vector<FramePtr> frames = framesOf(recording(640, 360, 12), 40);
    const std::vector<std::string> threads = {"bench::Run()", "bench::Decoder()"};
    for (auto _ : state) {
        Rig rig(640, 360);
        for (std::size_t i = 0; i < 25; ++i) {
            FramePtr f = frames[i];
            rig.player->PushFrame(f);
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
        // Into the outage: its picture shown at 5 s; then measured.
        std::this_thread::sleep_for(std::chrono::seconds(6));
        const long before = switchesOf(threads);
        const auto start = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(5));
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.counters["wakeups_per_s"] = (switchesOf(threads) - before) / seconds;
    }
}

// A size of this process's status ("VmHWM:", "VmRSS:") in MiB; -1 when unread.
double statusMiB(const std::string& key)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0)
            return std::strtod(line.c_str() + key.size(), nullptr) / 1024;
    return -1;
}

void LivePeakMemory(benchmark::State& state)
{
    const std::vector<FramePtr> frames = framesOf(recording(3840, 2160, 8), 40);
    for (auto _ : state) {
        {
            std::ofstream clear("/proc/self/clear_refs");
            clear << "5";  // resets the peak resident size
        }
        const double base = statusMiB("VmRSS:");
        std::size_t queued = 0;
        {
            Rig rig(3840, 2160);
            const auto start = Clock::now();
            // Twice the rate the stamps say: a frame every 20 ms.
            for (std::size_t i = 0; i < frames.size(); ++i) {
                std::this_thread::sleep_until(start + std::chrono::milliseconds(20 * i));
                FramePtr f = frames[i];
                rig.player->PushFrame(f);
                queued = std::max(queued, rig.player->QueuedPictureBytes());
            }
            for (int i = 0; i < 100; ++i) {
                queued = std::max(queued, rig.player->QueuedPictureBytes());
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            state.counters["shown"] = static_cast<double>(rig.display->shown().size());
        }
        state.counters["queued_mib"] = queued / 1048576.0;
        state.counters["budget_mib"] = CLivePlayer::kPictureBudgetBytes / 1048576.0;
        state.counters["peak_growth_mib"] = statusMiB("VmHWM:") - base;
        state.counters["frames"] = static_cast<double>(frames.size());
    }
}

}  // namespace

BENCHMARK(LiveLatency)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(LiveThroughput)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(LiveOutageWakeups)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(LivePeakMemory)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
