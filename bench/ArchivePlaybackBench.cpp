// Archive playback as a user sees it, beside ffplay, the player a user would
// pick instead. Every run is a cold process launched by the benchmark:
// lumorra-host, the stand-in browser, on an archive page (Start, Play) that
// plays NumberedRecording (1080p25 H.264 with B-frames) from the stand-in
// archive server, or ffplay on the same file from the paced HTTP file server.
// Both servers send each picture at its decoding time counted from the
// request that asked for it, as an archive plays a recording out. Both
// windows are 1280x720 at the screen's top left (both players scale the
// picture the same way) and only one player runs at a time.
//
// What each player shows is read from the screen every kReadInterval: the
// number of the picture in its window, drawn into the recording. One run of
// a player gives every figure:
//   start   from the launch to the first picture on screen;
//   tenth   from the launch to the 10th picture (number 9) on screen;
//   cpu     the process's CPU time from its launch to picture kCpuPicture on
//           screen (start-up, the first group and steady playback: the whole
//           run a user watches), in CPU seconds;
//   seek    once picture kCpuPicture is on screen, a seek about 10 s ahead
//           (far outside anything buffered), from the command to the first
//           picture of the target's group on screen. ffplay seeks with its
//           own key (Right: 10 s ahead of where it plays, to the key picture
//           at or after that), typed into its window through XTEST; the page
//           asks Seek for the same whole second on the host's script input
//           (the group that starts there). Both land on the same key picture,
//           and each must have gone back to its server for it (a run whose
//           seek was answered from what the player held fails).
// The players run in turn, kRuns times each: lumorra-host, ffplay (its
// default decoder threads), ffplay -threads 1 (the player decodes on one
// thread); each benchmark reports the median of its player's runs, with the
// fastest and slowest, and the machine's load while its runs went (the
// 1-minute load average and the busy cores measured over each run). The
// plug-in's figures carry their ratios to both ffplays: of the medians
// (vs_ffplay, vs_ffplay_1t) and the lowest and highest of the runs' ratios
// to the ffplay run beside them (ratio_min, ratio_max). The screen is read
// the same way for both, so its interval is in both figures alike.
#include <X11/keysym.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "ArchiveServerProcess.h"
#include "BenchScreen.h"
#include "NumberedRecording.h"
#include "PacedFileServer.h"
#include "PeerProcess.h"
#include "ScreenNumberReader.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWindowWidth = 1280;  // both players scale 1080p to the same window
constexpr int kWindowHeight = 720;
constexpr int kRuns = 5;  // per player, in turn
constexpr int kTenthPicture = 9;
constexpr int kCpuPicture = 10 * NumberedRecording::kFps;  // 10 s of the recording
constexpr int kSeekAhead = 10;                             // seconds: ffplay's Right key
constexpr auto kReadInterval = std::chrono::milliseconds(3);  // short against the 40 ms between pictures
constexpr auto kStartLimit = std::chrono::seconds(20);        // launch to the 10th picture
constexpr auto kPlayLimit = std::chrono::seconds(30);         // launch to picture kCpuPicture
constexpr auto kSeekLimit = std::chrono::seconds(8);          // short of playing 9 s to the target
constexpr auto kQuitLimit = std::chrono::seconds(5);
const char* const kStartTime = "2024-01-01T00:00:00";
const char* const kHostTitle = "Lumorra 0";
const char* const kPeerTitle = "lumorra-bench-peer";

enum Player { kLumorra, kFFplay, kFFplayOneThread, kPlayers };

// One run of a player; a figure is negative when it was not reached.
struct Run {
    double start = -1;  // seconds
    int first = -1;     // the number of the first picture on screen
    double tenth = -1;
    double cpu = -1;     // CPU seconds
    double played = -1;  // pictures a second on screen from the 10th to kCpuPicture
    double seek = -1;    // seconds
    int seekLanded = 0;  // the first picture after the seek, less the target's key picture
    double load = 0;     // 1-minute load average as the run began
    double busy = 0;     // cores busy on the whole machine over the run
    std::string error;
};

struct Measured {
    std::vector<Run> runs[kPlayers];
    std::string error;
};

// The whole machine's busy and total CPU ticks so far (/proc/stat).
struct MachineTicks {
    double busy = 0;
    double total = 0;
};

MachineTicks machineTicks()
{
    std::ifstream in("/proc/stat");
    std::string cpu;
    in >> cpu;
    MachineTicks ticks;
    double value = 0;
    for (int field = 0; field < 8 && in >> value; ++field) {
        ticks.total += value;
        if (field != 3 && field != 4)  // idle, iowait
            ticks.busy += value;
    }
    return ticks;
}

double loadAverage()
{
    std::ifstream in("/proc/loadavg");
    double load = 0;
    in >> load;
    return load;
}

// A child's CPU seconds so far (utime and stime of /proc/PID/stat, every
// thread), or -1.
double processCpuSeconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t name = text.rfind(')');
    if (name == std::string::npos)
        return -1;
    std::istringstream fields(text.substr(name + 1));
    std::string field;
    double ticks = 0;
    // After the name: the state is the 3rd field; utime and stime the 14th and 15th.
    for (int index = 3; index <= 15 && fields >> field; ++index)
        if (index >= 14)
            ticks += std::strtod(field.c_str(), nullptr);
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double secondsBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The run's servers: the stand-in archive server on the bench's recordings
// folder for the page, the paced file server for ffplay.
struct Servers {
    Servers()
        : recording(NumberedRecording::path(LUMORRA_BENCH_RECORDINGS)),
          archive(LUMORRA_BENCH_RECORDINGS, {"--pace", "realtime"}),
          files(true)
    {
        url = "http://127.0.0.1:" + std::to_string(files.port()) + "/" + files.add(recording);
    }
    std::string recording;
    ArchiveServerProcess archive;
    PacedFileServer files;
    std::string url;
};

std::vector<std::string> hostArgs(int port)
{
    const std::string p = std::to_string(port);
    return {LUMORRA_HOST,
            "SRC=compname=bench&camsite=site&camname=" + NumberedRecording::camera() +
                "&type=0&url=127.0.0.1&codec=H264&admin_port=" + p + "&h264_port=" + p + "&starttime=" + kStartTime,
            "width=" + std::to_string(kWindowWidth), "height=" + std::to_string(kWindowHeight), "codec=H264",
            "mode=archive", "--call", "Start", "--call", "Play", "--stdin"};
}

std::vector<std::string> ffplayArgs(const std::string& url, bool oneThread)
{
    std::vector<std::string> args = {"ffplay", "-hide_banner", "-loglevel", "quiet", "-nostats", "-an", "-sn",
                                     "-window_title", kPeerTitle, "-x", std::to_string(kWindowWidth), "-y",
                                     std::to_string(kWindowHeight), "-left", "0", "-top", "0"};
    if (oneThread)
        args.insert(args.end(), {"-threads", "1"});
    args.push_back(url);
    return args;
}

// Whether a request after the first `from` was the archive session's seek.
bool askedToSeek(const std::vector<ArchiveServerProcess::Request>& requests, std::size_t from)
{
    for (std::size_t i = from; i < requests.size(); ++i)
        if (requests[i].line.find("/camera_seek?") != std::string::npos)
            return true;
    return false;
}

// Launches the player and reads its window until every figure is taken.
Run runOnce(Player player, Servers& servers)
{
    Run run;
    ScreenNumberReader screen(static_cast<double>(NumberedRecording::kGridWidth) / NumberedRecording::kWidth,
                              static_cast<double>(NumberedRecording::kGridHeight) / NumberedRecording::kHeight);
    const bool lumorra = player == kLumorra;
    const std::string title = lumorra ? kHostTitle : kPeerTitle;
    run.load = loadAverage();
    const MachineTicks ticks = machineTicks();
    const Clock::time_point launch = Clock::now();
    PeerProcess process(lumorra ? hostArgs(servers.archive.port()) : ffplayArgs(servers.url, player == kFFplayOneThread),
                        LUMORRA_BENCH_LOG ".console", lumorra);
    Clock::time_point tenthAt, seekAt;
    int tenthNumber = 0;
    std::size_t heard = 0;  // the archive server's requests before the seek
    int target = -1;  // the seek's target key picture
    for (;;) {
        const int number = screen.read(title);
        const Clock::time_point now = Clock::now();
        const double since = secondsBetween(launch, now);
        if (number >= 0 && run.start < 0) {
            run.start = since;
            run.first = number;
        }
        if (number >= kTenthPicture && run.tenth < 0) {
            run.tenth = since;
            tenthAt = now;
            tenthNumber = number;
        }
        if (number >= kCpuPicture && run.cpu < 0) {
            run.cpu = processCpuSeconds(process.pid());
            run.played = (number - tenthNumber) / secondsBetween(tenthAt, now);
            const int second = number / NumberedRecording::kFps + kSeekAhead + 1;
            target = second * NumberedRecording::kFps;
            if (lumorra)
                heard = servers.archive.requests().size();
            seekAt = Clock::now();
            const bool asked = lumorra ? process.write("Seek " + std::to_string(second) + "\n")
                                       : screen.press(title, XK_Right);
            if (!asked) {
                run.error = "the seek could not be asked";
                break;
            }
        }
        if (target >= 0 && number >= target - NumberedRecording::kFps) {
            run.seek = secondsBetween(seekAt, now);
            run.seekLanded = number - target;
            // Outside what was buffered, the seek went back to the server.
            Clock::time_point asked;
            if (lumorra ? !askedToSeek(servers.archive.requests(), heard) : !servers.files.firstRequestAfter(seekAt, asked))
                run.error = "the seek was answered from what was buffered, not by the server";
            break;
        }
        if (!process.running()) {
            run.error = "the player ended";
            break;
        }
        if (run.tenth < 0 && now - launch > kStartLimit) {
            run.error = run.start < 0 ? "no picture on screen" : "the 10th picture was not on screen";
            break;
        }
        if (run.cpu < 0 && now - launch > kPlayLimit) {
            run.error = "picture " + std::to_string(kCpuPicture) + " was not on screen";
            break;
        }
        if (target >= 0 && now - seekAt > kSeekLimit) {
            run.error = "the seek's target was not on screen";
            break;
        }
        std::this_thread::sleep_for(kReadInterval);
    }
    const MachineTicks after = machineTicks();
    if (after.total > ticks.total)
        run.busy = (after.busy - ticks.busy) / (after.total - ticks.total) *
                   static_cast<double>(std::thread::hardware_concurrency());
    if (lumorra)
        process.write("quit\n");
    process.wait(kQuitLimit);
    return run;
}

// Every run of every player, in turn, made once for all the benchmarks.
const Measured& measured()
{
    static std::unique_ptr<Measured> done;
    if (done)
        return *done;
    done = std::make_unique<Measured>();
    if (!BenchScreen::get()) {
        done->error = BenchScreen::error();
        return *done;
    }
    setenv("LUMORRA_LOG_FILE", LUMORRA_BENCH_LOG, 1);
    try {
        Servers servers;
        for (int i = 0; i < kRuns && done->error.empty(); ++i)
            for (int player = 0; player < kPlayers && done->error.empty(); ++player) {
                Run run = runOnce(static_cast<Player>(player), servers);
                if (!run.error.empty())
                    done->error = std::string(player == kLumorra ? "lumorra-host" : "ffplay") + ": " + run.error;
                done->runs[player].push_back(run);
            }
    } catch (const std::exception& e) {
        done->error = e.what();
    }
    return *done;
}

using Figure = std::function<double(const Run&)>;

// What a benchmark reports of the runs: a figure in seconds (the benchmark's
// time) or CPU seconds (shown as ms of CPU), and a detail beside it.
struct Measure {
    Figure value;
    const char* detailName;
    Figure detail;
};

// Launch to the first picture on screen; first_picture: its number (0, the
// recording's start).
const Measure kStart = {[](const Run& r) { return r.start; }, "first_picture",
                        [](const Run& r) { return static_cast<double>(r.first); }};
// Launch to the 10th picture on screen: how soon playback is steady.
const Measure kTenth = {[](const Run& r) { return r.tenth; }, nullptr, nullptr};
// CPU seconds from the launch to 10 s of the recording on screen; the
// pictures a second shown from the 10th on beside it.
const Measure kCpu = {[](const Run& r) { return r.cpu; }, "pictures_per_s", [](const Run& r) { return r.played; }};
// A seek about 10 s ahead while playing, to the target's key picture on
// screen; landed_pictures: where the first picture shown lay from it.
const Measure kSeek = {[](const Run& r) { return r.seek; }, "landed_pictures",
                       [](const Run& r) { return static_cast<double>(r.seekLanded); }};

std::vector<double> figures(const std::vector<Run>& runs, const Figure& figure)
{
    std::vector<double> out;
    for (const Run& run : runs)
        out.push_back(figure(run));
    return out;
}

void report(benchmark::State& state, Player player, const Measure& measure)
{
    state.SetLabel(player == kLumorra ? "lumorra-host" : player == kFFplay ? "ffplay" : "ffplay -threads 1");
    const Measured& all = measured();
    for (auto _ : state) {
        if (!all.error.empty()) {
            state.SkipWithError(all.error.c_str());
            return;
        }
        const std::vector<Run>& runs = all.runs[player];
        const std::vector<double> mine = figures(runs, measure.value);
        const double middle = median(mine);
        state.SetIterationTime(middle);
        state.counters["min_ms"] = *std::min_element(mine.begin(), mine.end()) * 1000;
        state.counters["max_ms"] = *std::max_element(mine.begin(), mine.end()) * 1000;
        state.counters["runs"] = static_cast<double>(mine.size());
        state.counters["load"] = median(figures(runs, [](const Run& r) { return r.load; }));
        state.counters["busy_cores"] = median(figures(runs, [](const Run& r) { return r.busy; }));
        if (measure.detailName)
            state.counters[measure.detailName] = median(figures(runs, measure.detail));
        if (player != kLumorra)
            continue;
        const char* names[kPlayers] = {nullptr, "vs_ffplay", "vs_ffplay_1t"};
        for (int peer = kFFplay; peer < kPlayers; ++peer)
            state.counters[names[peer]] = middle / std::max(median(figures(all.runs[peer], measure.value)), 1e-6);
        // Each run against the default ffplay's run beside it.
        std::vector<double> ratios;
        for (std::size_t i = 0; i < mine.size() && i < all.runs[kFFplay].size(); ++i)
            ratios.push_back(mine[i] / std::max(measure.value(all.runs[kFFplay][i]), 1e-6));
        state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
        state.counters["ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
    }
}

void PlaybackStart(benchmark::State& state) { report(state, kLumorra, kStart); }
void FFplayStart(benchmark::State& state) { report(state, kFFplay, kStart); }
void FFplay1tStart(benchmark::State& state) { report(state, kFFplayOneThread, kStart); }
void PlaybackTenthPicture(benchmark::State& state) { report(state, kLumorra, kTenth); }
void FFplayTenthPicture(benchmark::State& state) { report(state, kFFplay, kTenth); }
void FFplay1tTenthPicture(benchmark::State& state) { report(state, kFFplayOneThread, kTenth); }
void PlaybackCpu(benchmark::State& state) { report(state, kLumorra, kCpu); }
void FFplayCpu(benchmark::State& state) { report(state, kFFplay, kCpu); }
void FFplay1tCpu(benchmark::State& state) { report(state, kFFplayOneThread, kCpu); }
void PlaybackSeek(benchmark::State& state) { report(state, kLumorra, kSeek); }
void FFplaySeek(benchmark::State& state) { report(state, kFFplay, kSeek); }
void FFplay1tSeek(benchmark::State& state) { report(state, kFFplayOneThread, kSeek); }

void ours(benchmark::internal::Benchmark* b)
{
    b->ArgName("codec")->Arg(4)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
}

void peer(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"codec", "peer"})->Args({4, 1})->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(PlaybackStart)->Apply(ours);
BENCHMARK(FFplayStart)->Apply(peer);
BENCHMARK(FFplay1tStart)->Apply(peer);
BENCHMARK(PlaybackTenthPicture)->Apply(ours);
BENCHMARK(FFplayTenthPicture)->Apply(peer);
BENCHMARK(FFplay1tTenthPicture)->Apply(peer);
BENCHMARK(PlaybackCpu)->Apply(ours);
BENCHMARK(FFplayCpu)->Apply(peer);
BENCHMARK(FFplay1tCpu)->Apply(peer);
BENCHMARK(PlaybackSeek)->Apply(ours);
BENCHMARK(FFplaySeek)->Apply(peer);
BENCHMARK(FFplay1tSeek)->Apply(peer);
