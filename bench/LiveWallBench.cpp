// A wall of live cameras as its user sees it: N live 720p25 (or 1080p25)
// H.264 cameras played by one lumorra-host (one element each, the whole live chain: RTSP
// client, filter, decoder, live player, SDL display) into X11 windows side by
// side, against N ffplay processes on the same stream, measured the same way
// in the same run.
//
// The RTSP camera stand-in serves a time-coded recording (each picture shows
// its number) on a shared mount, so every client receives the one stream. A
// plain reader in this program notes each picture's arrival. The wall is read
// back from the screen every kSampleInterval, three pixel rows per row of
// tiles; a tile's picture number is noted when first seen. Per camera:
// pictures per second (distinct numbers first seen in the measured seconds;
// the median camera and the lowest), latency (first seen on screen minus
// arrival at the reader, p50 over every camera's pictures), and for the
// players' processes the processor time over the measured seconds (in cores),
// the peak resident memory (VmHWM) and the resident memory at the end
// (VmRSS), each summed over ffplay's processes.
//
// Each side runs kRounds times, alternating which goes first, each run with
// its own camera stand-in, reader and cold players; the counters are the
// medians, spread_* the spread (max - min) of the runs, load the machine's
// one-minute load average over the runs. A run in which no camera showed, or
// a player ended before its camera showed, is measured as it is (its cameras
// at no pictures a second, its other figures not measured) for either side,
// counted in failed_starts, and its reason printed with the player's errors
// or log kept beside the benchmark's log. ffplay decodes on one thread as the
// live player does (-threads 1), without buffering (-fflags nobuffer).
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <numeric>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "ArrivalReader.h"
#include "BenchScreen.h"
#include "HostProcess.h"
#include "PeerProcess.h"
#include "RtspServerProcess.h"
#include "TimeCodedRecording.h"

// After the rest: Xlib's macros clash with their names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using Clock = std::chrono::steady_clock;
using Arrivals = ArrivalReader::Arrivals;

// A Pelco camera on channel 1 asks for /stream1.
const char* const kPath = "/stream1";
constexpr int kFps = 25;
// Long enough for the slowest start and the measurement, with room.
constexpr int kRecordingSeconds = 90;
// A fixed noise pattern over the grid gives the key pictures a camera's
// weight (about 150 KB each at 720p).
constexpr int kNoise = 12;
// The screen is 1280x1024: tiles of 320x180 up to 16 cameras, 256x144 for 25.
constexpr int kScreenWidth = 1280;
// Short against the 40 ms between pictures.
constexpr auto kSampleInterval = std::chrono::milliseconds(5);
constexpr auto kStartLimit = std::chrono::seconds(40);
// After every camera shows: the first seconds' backlog (the camera's
// pictures handed on at once when its stream is synchronised) is played out
// by then, and what is measured is the wall as it runs on.
constexpr auto kWarmUp = std::chrono::seconds(10);
constexpr auto kMeasured = std::chrono::seconds(10);
constexpr int kRounds = 3;
// Where each player process writes its errors: one file a player, so that
// one starting does not empty another's.
std::string errorsFile(bool ours, int player)
{
    return std::string(LUMORRA_BENCH_LOG) + (ours ? ".host.txt" : ".ffplay-" + std::to_string(player) + ".txt");
}

// A file's text, at most its last kQuoted bytes.
std::string tailOf(const std::string& path)
{
    constexpr std::streamoff kQuoted = 2000;
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : 0;
    in.seekg(std::max<std::streamoff>(0, size - kQuoted));
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct Layout {
    int columns = 1, rows = 1, tileWidth = 320, tileHeight = 180;
    int x(int i) const { return (i % columns) * tileWidth; }
    int y(int i) const { return (i / columns) * tileHeight; }
};

Layout layoutFor(int cameras)
{
    Layout layout;
    layout.columns = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(cameras))));
    layout.rows = (cameras + layout.columns - 1) / layout.columns;
    if (layout.columns * layout.tileWidth > kScreenWidth) {
        layout.tileWidth = kScreenWidth / layout.columns / 16 * 16;
        layout.tileHeight = layout.tileWidth * 9 / 16;
    }
    return layout;
}

int ignoreErrors(Display*, XErrorEvent*)
{
    return 0;
}

// Reads every tile's picture number off the screen: the grid's three rows of
// blocks are read as three pixel lines across the wall per row of tiles.
class WallSampler {
public:
    WallSampler(const Layout& layout, int cameras) : layout_(layout), cameras_(cameras), display_(XOpenDisplay(nullptr))
    {
        if (!display_)
            throw std::runtime_error("cannot open the screen");
        XSetErrorHandler(ignoreErrors);
    }
    ~WallSampler() { XCloseDisplay(display_); }
    WallSampler(const WallSampler&) = delete;
    WallSampler& operator=(const WallSampler&) = delete;

    // Each camera's number on screen now; -1 where none is readable.
    std::vector<int> read()
    {
        std::map<int, XImage*> lines;
        const int width = layout_.columns * layout_.tileWidth;
        for (int row = 0; row < layout_.rows; ++row)
            for (int r = 0; r < TimeCodedRecording::kRows; ++r) {
                const int y = row * layout_.tileHeight + lineIn(r);
                lines[y] = XGetImage(display_, DefaultRootWindow(display_), 0, y, static_cast<unsigned>(width), 1,
                                     AllPlanes, ZPixmap);
            }
        std::vector<int> numbers(static_cast<std::size_t>(cameras_), -1);
        for (int i = 0; i < cameras_; ++i)
            numbers[static_cast<std::size_t>(i)] =
                TimeCodedRecording::decode(layout_.tileWidth, layout_.tileHeight, [&](int px, int py) {
                    XImage* line = lines[layout_.y(i) + py];
                    if (!line)
                        return 128;  // unreadable: neither black nor white
                    const unsigned long pixel = XGetPixel(line, layout_.x(i) + px, 0);
                    return static_cast<int>((pixel & line->green_mask) * 255 / line->green_mask);
                });
        for (auto& [y, line] : lines)
            if (line)
                XDestroyImage(line);
        return numbers;
    }

    // Moves the top-level window with this title to camera i's tile; false
    // while there is none.
    bool place(const std::string& title, int i)
    {
        const Window window = findWindow(display_, title);
        if (!window)
            return false;
        XMoveWindow(display_, window, layout_.x(i), layout_.y(i));
        XSync(display_, False);
        return true;
    }

private:
    // The pixel line of a tile the decoder reads grid row r at.
    int lineIn(int r) const { return (2 * r + 1) * layout_.tileHeight / (2 * TimeCodedRecording::kRows); }

    Layout layout_;
    int cameras_;
    Display* display_;
};

// utime + stime of a process in seconds; 0 once it is gone.
double processorSeconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t end = text.rfind(')');
    if (end == std::string::npos)
        return 0;
    std::istringstream fields(text.substr(end + 2));
    std::string field;
    double ticks = 0;
    // Fields 3.. after the name: utime and stime are the 14th and 15th.
    for (int index = 3; index <= 15 && fields >> field; ++index)
        if (index >= 14)
            ticks += std::stod(field);
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A memory figure of a process in MiB: "VmHWM:" (the peak resident memory)
// or "VmRSS:" (the resident memory now).
double memoryMiB(pid_t pid, const std::string& field)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0)
            return std::stod(line.substr(field.size())) / 1024.0;
    return 0;
}

double loadAverage()
{
    std::ifstream in("/proc/loadavg");
    double load = 0;
    in >> load;
    return load;
}

double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// A figure a run could not measure (no camera showed) is NaN, left out of
// the medians and spreads.
struct Figures {
    double rate = 0;        // pictures per second, the median camera
    double lowestRate = 0;  // the lowest camera
    double latencyMs = 0;   // p50 over every camera's pictures
    double cores = 0;       // processor time over the measured seconds
    double peakMiB = 0;
    double residentMiB = 0;  // at the end of the measured seconds
    double load = 0;
    double failedStart = 0;  // 1 when no camera showed or a player ended before showing
};

std::string recording(int height)
{
    TimeCodedRecording::Shape shape;
    shape.width = height * 16 / 9;
    shape.height = height;
    shape.fps = kFps;
    shape.seconds = kRecordingSeconds;
    shape.noise = kNoise;
    return TimeCodedRecording::path(shape);
}

// One run of one side: a fresh camera stand-in and reader, the players
// started cold, placed, warmed up and measured.
Figures runSide(bool ours, int cameras, int height, int round)
{
    const Layout layout = layoutFor(cameras);
    RtspServerProcess::Options options;
    options.shared = true;
    options.h264 = recording(height);
    RtspServerProcess camera(options);
    const std::string port = std::to_string(camera.port());
    const std::string url = "rtsp://127.0.0.1:" + port + kPath;
    ArrivalReader reader(url);
    reader.awaitStart(kStartLimit);

    std::vector<std::unique_ptr<PeerProcess>> players;
    std::vector<std::string> titles;
    const std::string tileWidth = std::to_string(layout.tileWidth), tileHeight = std::to_string(layout.tileHeight);
    if (ours) {
        std::vector<std::string> args{LUMORRA_HOST};
        for (int i = 0; i < cameras; ++i) {
            if (i > 0)
                args.push_back("--element");
            args.insert(args.end(), {"SRC=compname=bench&camsite=site&camname=wall" + std::to_string(i) +
                                         "&url=127.0.0.1&type=10001&codec=H264&channel=1&admin_port=" + port +
                                         "&h264_port=" + port + "&mpeg4_port=" + port + "&restream_port=" + port +
                                         "&fps=" + std::to_string(kFps),
                                     "width=" + tileWidth, "height=" + tileHeight, "codec=H264", "mode=live"});
            titles.push_back("Lumorra " + std::to_string(i));
        }
        for (int i = 0; i < cameras; ++i)
            args.insert(args.end(), {"--call", "@" + std::to_string(i) + " Start", "--call",
                                     "@" + std::to_string(i) + " Play"});
        args.insert(args.end(), {"--call", "wait " + std::to_string(kRecordingSeconds)});
        players.emplace_back(new PeerProcess(args, errorsFile(true, 0)));
    } else {
        for (int i = 0; i < cameras; ++i) {
            titles.push_back("lumorra-bench-wall-peer-" + std::to_string(i));
            players.emplace_back(new PeerProcess(
                {"ffplay", "-hide_banner", "-loglevel", "error", "-nostats", "-an", "-sn", "-threads", "1",
                 "-fflags", "nobuffer", "-flags", "low_delay", "-window_title", titles.back(), "-x", tileWidth, "-y",
                 tileHeight, "-left", std::to_string(layout.x(i)), "-top", std::to_string(layout.y(i)), url},
                errorsFile(false, i)));
        }
    }

    WallSampler screen(layout, cameras);
    const Clock::time_point launched = Clock::now();
    // Our windows are placed as a window manager would; ffplay places its own.
    std::vector<bool> placed(static_cast<std::size_t>(cameras), !ours);
    std::vector<bool> showing(static_cast<std::size_t>(cameras), false);
    // A camera whose player ended before it showed: it is not waited for.
    std::vector<bool> lost(static_cast<std::size_t>(cameras), false);
    std::string failure;
    for (;;) {
        for (int i = 0; i < cameras; ++i)
            if (!placed[static_cast<std::size_t>(i)])
                placed[static_cast<std::size_t>(i)] = screen.place(titles[static_cast<std::size_t>(i)], i);
        const std::vector<int> numbers = screen.read();
        for (int i = 0; i < cameras; ++i)
            if (numbers[static_cast<std::size_t>(i)] >= 0 && placed[static_cast<std::size_t>(i)])
                showing[static_cast<std::size_t>(i)] = true;
        for (std::size_t p = 0; p < players.size(); ++p) {
            // Ours plays every camera in one process, each ffplay one.
            const std::size_t first = ours ? 0 : p, last = ours ? lost.size() : p + 1;
            bool newlyLost = false;
            for (std::size_t i = first; i < last; ++i)
                if (!showing[i] && !lost[i] && !players[p]->running())
                    lost[i] = newlyLost = true;
            if (newlyLost)
                failure += std::string(ours ? "lumorra-host" : "ffplay " + std::to_string(p)) +
                           " ended before showing; its errors: [" + tailOf(errorsFile(ours, static_cast<int>(p))) +
                           "]. ";
        }
        bool waiting = false;
        for (int i = 0; i < cameras; ++i)
            waiting = waiting || (!showing[static_cast<std::size_t>(i)] && !lost[static_cast<std::size_t>(i)]);
        if (!waiting)
            break;
        // A wall beyond what the machine can play: the cameras that do show
        // are measured, the others count at no pictures a second.
        if (Clock::now() - launched > kStartLimit)
            break;
        std::this_thread::sleep_for(kSampleInterval);
    }
    const bool none = std::none_of(showing.begin(), showing.end(), [](bool b) { return b; });
    if (none)
        failure += std::string(ours ? "lumorra-host" : "ffplay") + " showed no camera (" +
                   std::to_string(std::count(placed.begin(), placed.end(), true)) + " windows placed). ";
    if (!failure.empty()) {
        // Told apart: a camera stand-in that stopped sending fails every player.
        Clock::time_point last{};
        for (const auto& [number, at] : reader.arrivals())
            last = std::max(last, at);
        failure += "The reader's last new picture came " +
                   std::to_string(std::chrono::duration<double>(Clock::now() - last).count()) + " s ago. ";
        // The host's log is started afresh by the next host: a copy is kept.
        std::string kept = std::string(LUMORRA_BENCH_LOG) + ".ffplay-*.txt";
        if (ours) {
            kept = std::string(LUMORRA_BENCH_LOG) + ".wall-" + std::to_string(cameras) + "-" + std::to_string(round) +
                   ".txt";
            std::ifstream from(LUMORRA_BENCH_LOG, std::ios::binary);
            std::ofstream(kept, std::ios::binary) << from.rdbuf();
        }
        std::fprintf(stderr, "LiveWall%dp/%d round %d: %s(kept: %s)\n", height, cameras, round, failure.c_str(),
                     kept.c_str());
    }
    if (none) {
        const double unmeasured = std::nan("");
        Figures figures;
        figures.latencyMs = figures.cores = figures.peakMiB = figures.residentMiB = unmeasured;
        figures.load = loadAverage();
        figures.failedStart = 1;
        return figures;
    }
    const Clock::time_point warm = Clock::now() + kWarmUp;
    std::vector<int> before;
    while (Clock::now() < warm) {
        before = screen.read();
        std::this_thread::sleep_for(kSampleInterval);
    }

    double cpuBefore = 0;
    for (const auto& player : players)
        cpuBefore += processorSeconds(player->pid());
    const Clock::time_point start = Clock::now();
    const Clock::time_point end = start + kMeasured;
    std::vector<std::map<int, Clock::time_point>> seen(static_cast<std::size_t>(cameras));
    while (Clock::now() < end) {
        const std::vector<int> numbers = screen.read();
        const Clock::time_point at = Clock::now();
        for (int i = 0; i < cameras; ++i)
            if (numbers[static_cast<std::size_t>(i)] >= 0)
                seen[static_cast<std::size_t>(i)].emplace(numbers[static_cast<std::size_t>(i)], at);
        std::this_thread::sleep_for(kSampleInterval);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    Figures figures;
    for (const auto& player : players) {
        figures.cores += processorSeconds(player->pid());
        figures.peakMiB += memoryMiB(player->pid(), "VmHWM:");
        figures.residentMiB += memoryMiB(player->pid(), "VmRSS:");
    }
    figures.cores = (figures.cores - cpuBefore) / seconds;
    figures.load = loadAverage();
    figures.failedStart = failure.empty() ? 0 : 1;

    const Arrivals arrived = reader.arrivals();
    std::vector<double> rates, latencies;
    for (int i = 0; i < cameras; ++i) {
        // The picture already on screen when the measurement began is not counted.
        auto& pictures = seen[static_cast<std::size_t>(i)];
        pictures.erase(before[static_cast<std::size_t>(i)]);
        rates.push_back(static_cast<double>(pictures.size()) / seconds);
        for (const auto& [number, at] : pictures) {
            const auto arrival = arrived.find(number);
            if (arrival != arrived.end())
                latencies.push_back(std::chrono::duration<double, std::milli>(at - arrival->second).count());
        }
    }
    figures.rate = percentile(rates, 0.5);
    figures.lowestRate = *std::min_element(rates.begin(), rates.end());
    figures.latencyMs = latencies.empty() ? std::nan("") : percentile(latencies, 0.5);
    return figures;
}

// The figures the runs measured (not NaN).
std::vector<double> measured(std::vector<double> v)
{
    v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return std::isnan(x); }), v.end());
    return v;
}

double median(const std::vector<double>& v)
{
    const std::vector<double> m = measured(v);
    return m.empty() ? std::nan("") : percentile(m, 0.5);
}

double spread(const std::vector<double>& v)
{
    const std::vector<double> m = measured(v);
    if (m.empty())
        return std::nan("");
    const auto [low, high] = std::minmax_element(m.begin(), m.end());
    return *high - *low;
}

void liveWall(benchmark::State& state, int height)
{
    const int cameras = static_cast<int>(state.range(0));
    if (!BenchScreen::get()) {
        state.SkipWithError(BenchScreen::error());
        return;
    }
    setenv("LUMORRA_LOG_FILE", LUMORRA_BENCH_LOG, 1);
    for (auto _ : state) {
        try {
            recording(height);  // made before any run is timed
            std::map<bool, std::vector<Figures>> runs;
            for (int round = 0; round < kRounds; ++round) {
                const bool oursFirst = round % 2 == 0;
                runs[oursFirst].push_back(runSide(oursFirst, cameras, height, round));
                runs[!oursFirst].push_back(runSide(!oursFirst, cameras, height, round));
            }
            const auto figure = [&](bool ours, double Figures::*member) {
                std::vector<double> values;
                for (const Figures& f : runs[ours])
                    values.push_back(f.*member);
                return values;
            };
            const struct {
                const char* name;
                double Figures::*member;
            } measures[] = {{"pictures_per_s", &Figures::rate},
                            {"lowest_pictures_per_s", &Figures::lowestRate},
                            {"latency_p50_ms", &Figures::latencyMs},
                            {"cpu_cores", &Figures::cores},
                            {"peak_mib", &Figures::peakMiB},
                            {"resident_mib", &Figures::residentMiB}};
            for (const auto& measure : measures) {
                const std::vector<double> our = figure(true, measure.member), their = figure(false, measure.member);
                const std::string name = measure.name;
                state.counters[name] = median(our);
                state.counters["peer_" + name] = median(their);
                state.counters["spread_" + name] = spread(our);
                state.counters["peer_spread_" + name] = spread(their);
                state.counters["ratio_" + name] = median(our) / std::max(median(their), 1e-3);
            }
            std::vector<double> loads = figure(true, &Figures::load);
            const std::vector<double> peerLoads = figure(false, &Figures::load);
            loads.insert(loads.end(), peerLoads.begin(), peerLoads.end());
            state.counters["load"] = median(loads);
            const auto count = [](const std::vector<double>& v) {
                return std::accumulate(v.begin(), v.end(), 0.0);
            };
            state.counters["failed_starts"] = count(figure(true, &Figures::failedStart));
            state.counters["peer_failed_starts"] = count(figure(false, &Figures::failedStart));
            state.counters["cameras"] = cameras;
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            return;
        }
    }
}

void LiveWall720p(benchmark::State& state)
{
    liveWall(state, 720);
}

void LiveWall1080p(benchmark::State& state)
{
    liveWall(state, 1080);
}

}  // namespace

BENCHMARK(LiveWall720p)
    ->Arg(1)
    ->Arg(4)
    ->Arg(9)
    ->Arg(16)
    ->Arg(25)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);
// How far the wall goes with pictures of 2.25 times as many pixels.
BENCHMARK(LiveWall1080p)->Arg(9)->Arg(16)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
