// What a user waits for: the time from a page's Start and Play to the first
// picture the plug-in draws, playing a recording from the stand-in archive
// server on loopback, and from a Seek to a second outside the buffered range
// to the picture the seek shows: the key picture that starts the group holding
// that second, so at most a group (one second) before it (the counter
// picture_s says which second of the recording that picture is). Each stands
// beside ffplay, the player a user would pick instead, measured in the same
// run on the same X server: playing the same recording served over HTTP on
// loopback at the same pace, from its start to its first picture on screen,
// and started at the seek's target (-ss) for the seek figure. The archive
// server streams at the recording's rate, as an archive plays out; once more
// for Start with servers streaming as fast as the player reads.
//
// Neither side pays a process start: the plug-in is embedded (its program
// running, its window made) before its clock starts at Start, and ffplay's
// clock starts when its first request reaches the file server, after its
// program started, SDL started and its window and renderer were made (ffplay
// opens its input last). ffplay's time from its launch is reported beside as
// launch_ms. Both ends are a picture on the screen: the plug-in's when its
// display has drawn it (and the window is then read back to see it reached
// the window), ffplay's when its window, read back every few milliseconds,
// shows a picture; the read-back adds up to that interval to ffplay's figure.
//
// The plug-in object is embedded in this process as a host embeds it, with
// its real session and its real archive player drawing through the SDL
// back-end into an X window; only the display is wrapped, to note when the
// back-end has drawn a picture and which one, and the window is read back to
// see that the picture reached it. Each figure is the median of a few runs,
// each on a freshly embedded plug-in or a fresh ffplay.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>

#include "AllocationCounter.h"
#include "ArchiveServerProcess.h"
#include "BenchScreen.h"
#include "BrowserHost.h"
#include "CPlayer.h"
#include "FactoryBase.h"
#include "JSAPI.h"
#include "Lumorra.h"
#include "PacedFileServer.h"
#include "PeerProcess.h"
#include "PlaybackRecording.h"
#include "PluginModule.h"
#include "PluginWindow.h"
#include "ShownPictureDisplay.h"
#include "VideoSDL.h"

namespace {

using Clock = std::chrono::steady_clock;
using boost::posix_time::ptime;

constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr int kSeconds = 30;        // long enough that a seek lands far outside what is buffered
constexpr int kSeekTarget = 20;     // seconds into the recording
constexpr int kRuns = 3;            // per figure of the plug-in
constexpr int kPeerRuns = 5;        // per figure of ffplay
constexpr auto kPictureLimit = std::chrono::seconds(8);
constexpr auto kEventInterval = std::chrono::milliseconds(20);   // between deliveries of the page's events
constexpr auto kReadBackInterval = std::chrono::milliseconds(5);  // between read-backs of ffplay's window
const char* const kStartTime = "2024-01-01T00:00:00";

// The recordings, by the codec type the page names (2 MJPEG, 3 MPEG-4, 4 H.264).
struct Codec {
    PlaybackRecording::Codec recording;
    const char* page;     // the page's "codec"
    const char* portKey;  // the description's key for the stream's port
};

const Codec& codecOf(int type)
{
    static const std::map<int, Codec> codecs = {
        {2, {PlaybackRecording::MJPEG, "MJPEG", "mjpeg_port"}},
        {3, {PlaybackRecording::MPEG4_BFRAMES, "MPEG4", "mpeg4_port"}},
        {4, {PlaybackRecording::H264, "H264", "h264_port"}},
    };
    return codecs.at(type);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double secondsBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

// Reports the median of the runs as the benchmark's time, with the spread.
void report(benchmark::State& state, const std::vector<double>& seconds)
{
    state.SetIterationTime(median(seconds));
    state.counters["min_ms"] = *std::min_element(seconds.begin(), seconds.end()) * 1000;
    state.counters["max_ms"] = *std::max_element(seconds.begin(), seconds.end()) * 1000;
    state.counters["runs"] = static_cast<double>(seconds.size());
}

// The servers of the run: the stand-in archive server on the bench's
// recordings folder for the plug-in, and a paced file server for ffplay; both
// on loopback, both at the recording's rate or both as fast as the reader
// reads, made on first use.
class Servers {
public:
    static Servers& get()
    {
        static Servers servers;
        return servers;
    }

    // The recording of the codec type, made on first use.
    std::string recording(int type, int height = kHeight)
    {
        PlaybackRecording::Shape shape;
        shape.codec = codecOf(type).recording;
        shape.width = height * 16 / 9;
        shape.height = height;
        shape.seconds = kSeconds;
        return PlaybackRecording::make(LUMORRA_BENCH_RECORDINGS, shape);
    }

    // Streaming at the recording's rate (as an archive server plays a
    // recording out), or as fast as the player reads.
    ArchiveServerProcess& archive(bool fast)
    {
        std::unique_ptr<ArchiveServerProcess>& server = fast ? fastArchive_ : archive_;
        if (!server)
            server = std::make_unique<ArchiveServerProcess>(
                LUMORRA_BENCH_RECORDINGS, std::vector<std::string>{"--pace", fast ? "fast" : "realtime"});
        return *server;
    }

    // The file server at the same pace as archive(fast), serving the
    // recording of the codec type; its URL for that recording.
    PacedFileServer& files(bool fast, int type, std::string& url, int height = kHeight)
    {
        std::unique_ptr<PacedFileServer>& server = fast ? fastFiles_ : files_;
        if (!server)
            server = std::make_unique<PacedFileServer>(!fast);
        const std::string path = recording(type, height);
        std::map<std::string, std::string>& served = fast ? fastServed_ : served_;
        if (!served.count(path))
            served[path] = server->add(path);
        url = "http://127.0.0.1:" + std::to_string(server->port()) + "/" + served[path];
        return *server;
    }

private:
    Servers() = default;

    std::unique_ptr<ArchiveServerProcess> archive_;
    std::unique_ptr<ArchiveServerProcess> fastArchive_;
    std::unique_ptr<PacedFileServer> files_;
    std::unique_ptr<PacedFileServer> fastFiles_;
    std::map<std::string, std::string> served_;
    std::map<std::string, std::string> fastServed_;
};

// What the SDL back-end asks of its plug-in: the folder of its resource files
// (the plug-in object here is part of the bench program, not of the library
// beside them) and the page's mode.
class DisplayHost : public ZOR_Player::IDisplayHost {
public:
    std::string getPluginPath() override { return LUMORRA_OUTPUT_RESOURCE_DIR "/npLumorra.so"; }
    std::string getMode() override { return "archive"; }
};

// One element of a page: the plug-in object embedded in an X window of the
// run's screen with the page parameters of an archive recording, its player
// drawing through a ShownPictureDisplay. Used on the thread that made it, the
// host's main thread.
class EmbeddedPlugin {
public:
    // The window is width x height.
    EmbeddedPlugin(BenchScreen& screen, const std::string& recording, int type, int serverPort, int width = kWidth,
                   int height = kHeight)
        : screen_(screen)
    {
        const Codec& codec = codecOf(type);
        const std::string port = std::to_string(serverPort);
        const std::string camera = boost::filesystem::path(recording).stem().string();
        const std::map<std::string, std::string> params = {
            {"SRC", "compname=bench&camsite=site&camname=" + camera + "&type=0&url=127.0.0.1&codec=" + codec.page +
                        "&admin_port=" + port + "&" + codec.portKey + "=" + port + "&starttime=" + kStartTime},
            {"width", std::to_string(width)},
            {"height", std::to_string(height)},
            {"codec", codec.page},
            {"mode", "archive"},
        };
        window_ = screen_.makeWindow(width, height);
        host_ = boost::make_shared<FB::BrowserHost>();
        plugin_ = boost::dynamic_pointer_cast<Lumorra>(FB::PluginModule::factory()->createPlugin("application/x-lumorra"));
        if (!plugin_)
            throw std::runtime_error("no plug-in object");
        plugin_->setHost(host_);
        plugin_->setParams(params);
        plugin_->setPlayerFactory(
            [this](const boost::shared_ptr<Lumorra>& plugin, const std::string& name, bool, int) -> ZOR_Player::PlayerPtr {
                auto real = boost::make_shared<ZOR_Player::VideoSDL>(
                    boost::weak_ptr<ZOR_Player::IDisplayHost>(displayHost_), name);
                display_ = boost::make_shared<ShownPictureDisplay>(real);
                return boost::make_shared<ZOR_Player::CPlayer>(plugin, name, display_);
            });
        pluginWindow_ = std::make_unique<FB::PluginWindow>(window_, width, height);
        plugin_->setWindow(pluginWindow_.get());
        plugin_->setReady();
        if (!display_ || !plugin_->player())
            throw std::runtime_error("the plug-in made no player");
        api_ = plugin_->getRootJSAPI();
    }

    ~EmbeddedPlugin()
    {
        // As a page goes: the window is detached (which stops playback), then
        // the element released.
        plugin_->clearWindow();
        host_->processEvents();
        api_.reset();
        plugin_.reset();
        host_->processEvents();
        host_->shutdown();
        FB::PluginModule::shutdown();
        pluginWindow_.reset();
        screen_.destroyWindow(window_);
    }

    void call(const std::string& method, const FB::VariantList& args = {}) { api_->Invoke(method, args); }

    // Delivers the page's events for a while, as a browser's main thread does.
    void deliverEvents(std::chrono::milliseconds period)
    {
        const Clock::time_point end = Clock::now() + period;
        while (Clock::now() < end) {
            host_->processEvents();
            std::this_thread::sleep_for(kEventInterval);
        }
    }

    ShownPictureDisplay& display() { return *display_; }

    // Waits for the picture the display watches for, delivering the page's
    // events meanwhile as a browser's main thread does.
    bool waitForPicture(Clock::time_point& shown, ptime& time)
    {
        const Clock::time_point deadline = Clock::now() + kPictureLimit;
        while (Clock::now() < deadline) {
            if (display_->waitForWatched(std::chrono::milliseconds(20), shown, time))
                return true;
            host_->processEvents();
        }
        return false;
    }

    // Whether the window shows a picture (not only its cleared background);
    // waits a little for the drawing to reach the server.
    bool windowShowsPicture()
    {
        for (int i = 0; i < 50; ++i) {
            if (screen_.showsPicture(window_))
                return true;
            host_->processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

private:
    BenchScreen& screen_;
    unsigned long window_ = 0;
    FB::BrowserHostPtr host_;
    boost::shared_ptr<Lumorra> plugin_;
    FB::JSAPIPtr api_;
    std::unique_ptr<FB::PluginWindow> pluginWindow_;
    boost::shared_ptr<DisplayHost> displayHost_ = boost::make_shared<DisplayHost>();
    boost::shared_ptr<ShownPictureDisplay> display_;
};

// Standard output (the stream client's progress lines) and standard error
// (the plug-in's console log) go to a file beside the log while the plug-in
// runs, and come back for the report.
class QuietConsole {
public:
    QuietConsole()
    {
        std::cout.flush();
        std::fflush(nullptr);
        saved_[0] = ::dup(STDOUT_FILENO);
        saved_[1] = ::dup(STDERR_FILENO);
        const int file = ::open(LUMORRA_BENCH_LOG ".console", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (file >= 0) {
            ::dup2(file, STDOUT_FILENO);
            ::dup2(file, STDERR_FILENO);
            ::close(file);
        }
    }
    ~QuietConsole()
    {
        std::cout.flush();
        std::fflush(nullptr);
        for (int i = 0; i < 2; ++i)
            if (saved_[i] >= 0) {
                ::dup2(saved_[i], i == 0 ? STDOUT_FILENO : STDERR_FILENO);
                ::close(saved_[i]);
            }
    }
    QuietConsole(const QuietConsole&) = delete;
    QuietConsole& operator=(const QuietConsole&) = delete;

private:
    int saved_[2] = {-1, -1};
};

// One figure of the plug-in: the runs' seconds and the times into the
// recording of the pictures they waited for. error is set when a run failed.
struct Runs {
    std::vector<double> seconds;
    std::vector<double> pictures;
    std::string error;
};

// Both figures of a codec: Start and Play, and Seek, from the same runs.
struct PluginRuns {
    Runs start;
    Runs seek;
};

void reportPlugin(benchmark::State& state, const Runs& runs)
{
    if (!runs.error.empty()) {
        state.SkipWithError(runs.error.c_str());
        return;
    }
    report(state, runs.seconds);
    // Where the picture waited for lies in the recording, in seconds: the
    // start (0) or the seek's target when the player shows what was asked.
    state.counters["picture_s"] = median(runs.pictures);
}

// Whether a request after the first from was the archive session's seek.
bool askedToSeek(const std::vector<ArchiveServerProcess::Request>& requests, std::size_t from)
{
    for (std::size_t i = from; i < requests.size(); ++i)
        if (requests[i].line.find("/camera_seek?") != std::string::npos)
            return true;
    return false;
}

double recordingSeconds(const ptime& time)
{
    return (time - boost::posix_time::from_iso_extended_string(kStartTime)).total_milliseconds() / 1000.0;
}

// Runs the plug-in kRuns times, each on a freshly embedded element playing
// the recording of the codec type from the archive server: Start and Play up
// to the first picture drawn, then, when seeking, Seek to the target up to
// the picture of the target's group. Fills in what it measured.
void runPlugin(int type, bool fastServer, bool seeking, PluginRuns& out)
{
    BenchScreen* screen = BenchScreen::get();
    if (!screen) {
        out.start.error = out.seek.error = BenchScreen::error();
        return;
    }
    // The plug-in's log goes to a file of the build, not the user's.
    setenv("LUMORRA_LOG_FILE", LUMORRA_BENCH_LOG, 1);
    QuietConsole quiet;
    // A seek shows the key picture that starts the target's group: the
    // encoder may place it anywhere in the second before the target.
    const ptime target =
        boost::posix_time::from_iso_extended_string(kStartTime) + boost::posix_time::seconds(kSeekTarget - 1);
    std::string& error = out.start.error;
    try {
        const std::string recording = Servers::get().recording(type);
        ArchiveServerProcess& server = Servers::get().archive(fastServer);
        for (int run = 0; run < kRuns && error.empty(); ++run) {
            EmbeddedPlugin page(*screen, recording, type, server.port());
            page.display().watchFor(ptime());
            Clock::time_point start = Clock::now();
            page.call("Start");
            page.call("Play");
            Clock::time_point shown;
            ptime picture;
            if (!page.waitForPicture(shown, picture)) {
                error = "no picture was drawn after Start and Play";
                break;
            }
            if (!page.windowShowsPicture()) {
                error = "the drawn picture did not reach the window";
                break;
            }
            out.start.seconds.push_back(secondsBetween(start, shown));
            out.start.pictures.push_back(recordingSeconds(picture));
            if (!seeking)
                continue;
            const std::size_t heard = server.requests().size();
            page.display().watchFor(target);
            start = Clock::now();
            page.call("Seek", FB::VariantList{kSeekTarget});
            if (!page.waitForPicture(shown, picture)) {
                out.seek.error = "no picture of the target's group was drawn; the last was of " +
                                 boost::posix_time::to_simple_string(page.display().lastPictureTime());
                break;
            }
            if (!askedToSeek(server.requests(), heard)) {
                out.seek.error = "the target was already buffered: the server was not asked to seek";
                break;
            }
            out.seek.seconds.push_back(secondsBetween(start, shown));
            out.seek.pictures.push_back(recordingSeconds(picture));
        }
    } catch (const std::exception& e) {
        error = e.what();
    }
    if (out.seek.error.empty() && (!error.empty() || out.seek.seconds.empty()))
        out.seek.error = error.empty() ? "not measured" : error;
}

// The runs of a codec type against the server streaming at the recording's
// rate, made once for both benchmarks that report them.
const PluginRuns& pacedRuns(benchmark::State& state)
{
    static std::map<int, PluginRuns> measured;
    const int type = static_cast<int>(state.range(0));
    state.SetLabel(codecOf(type).page);
    auto found = measured.find(type);
    if (found == measured.end()) {
        found = measured.emplace(type, PluginRuns()).first;
        runPlugin(type, false, true, found->second);
    }
    return found->second;
}

// Start and Play to the first picture drawn, the server streaming at the
// recording's rate (as an archive plays a recording out).
void PlaybackStart(benchmark::State& state)
{
    for (auto _ : state)
        reportPlugin(state, pacedRuns(state).start);
}

// Once playing, Seek to a second outside the buffered range, to the picture
// of the target's group.
void PlaybackSeek(benchmark::State& state)
{
    for (auto _ : state)
        reportPlugin(state, pacedRuns(state).seek);
}

// Start and Play with a server that streams as fast as the player reads, as
// ffmpeg reads its file: what is left is the plug-in's own part.
void PlaybackStartFastServer(benchmark::State& state)
{
    state.SetLabel(codecOf(static_cast<int>(state.range(0))).page);
    for (auto _ : state) {
        PluginRuns runs;
        runPlugin(static_cast<int>(state.range(0)), true, false, runs);
        reportPlugin(state, runs.start);
    }
}

// The arguments of an ffplay on the run's screen, playing a URL from a
// second into it, without sound or subtitles.
std::vector<std::string> ffplay(const std::string& url, int fromSecond, int width = kWidth, int height = kHeight)
{
    std::vector<std::string> args = {"ffplay", "-hide_banner", "-loglevel", "quiet", "-nostats", "-an", "-sn",
                                     "-window_title", "lumorra-bench-peer", "-x", std::to_string(width),
                                     "-y", std::to_string(height)};
    if (fromSecond > 0)
        args.insert(args.end(), {"-ss", std::to_string(fromSecond)});
    args.push_back(url);
    return args;
}

// Waits for a window that was not mapped before to show a picture, while the
// peer runs; whether one did within kPictureLimit.
bool peerShowsPicture(BenchScreen& screen, PeerProcess& peer, const std::vector<unsigned long>& before)
{
    const Clock::time_point deadline = Clock::now() + kPictureLimit;
    while (Clock::now() < deadline && peer.running()) {
        for (unsigned long window : screen.mappedWindows())
            if (std::find(before.begin(), before.end(), window) == before.end() && screen.showsPicture(window))
                return true;
        std::this_thread::sleep_for(kReadBackInterval);
    }
    return false;
}

// ffplay's figures of a codec type: from its first request to its first
// picture on screen, and the same from its launch. (Which picture it shows
// first is ffplay's to choose: the key picture at or before -ss, as the
// plug-in's seek shows; it is not read back.)
struct PeerRuns {
    Runs start;
    std::vector<double> launch;
};

// Runs ffplay kPeerRuns times on the recording of the codec type from the
// paced (or fast) file server, from a second into it, up to its first
// picture on the screen.
PeerRuns runPeer(int type, bool fastServer, int fromSecond)
{
    PeerRuns out;
    BenchScreen* screen = BenchScreen::get();
    if (!screen) {
        out.start.error = BenchScreen::error();
        return out;
    }
    try {
        std::string url;
        PacedFileServer& server = Servers::get().files(fastServer, type, url);
        for (int run = 0; run < kPeerRuns; ++run) {
            const std::vector<unsigned long> before = screen->mappedWindows();
            const Clock::time_point launch = Clock::now();
            PeerProcess peer(ffplay(url, fromSecond));
            const bool shown = peerShowsPicture(*screen, peer, before);
            const Clock::time_point seen = Clock::now();
            Clock::time_point asked;
            if (!shown) {
                out.start.error = "ffplay showed no picture";
                break;
            }
            if (!server.firstRequestAfter(launch, asked)) {
                out.start.error = "ffplay asked the file server for nothing";
                break;
            }
            out.start.seconds.push_back(secondsBetween(asked, seen));
            out.launch.push_back(secondsBetween(launch, seen));
        }
    } catch (const std::exception& e) {
        out.start.error = e.what();
    }
    return out;
}

void reportPeer(benchmark::State& state, const PeerRuns& runs)
{
    if (!runs.start.error.empty()) {
        state.SkipWithError(runs.start.error.c_str());
        return;
    }
    report(state, runs.start.seconds);
    state.counters["launch_ms"] = median(runs.launch) * 1000;
}

// The peer of PlaybackStart: ffplay from the file server at the recording's rate.
void FFplayStart(benchmark::State& state)
{
    const int type = static_cast<int>(state.range(0));
    state.SetLabel(codecOf(type).page);
    for (auto _ : state)
        reportPeer(state, runPeer(type, false, 0));
}

// The peer of PlaybackSeek: ffplay started at the seek's target.
void FFplaySeek(benchmark::State& state)
{
    const int type = static_cast<int>(state.range(0));
    state.SetLabel(codecOf(type).page);
    for (auto _ : state)
        reportPeer(state, runPeer(type, false, kSeekTarget));
}

// The peer of PlaybackStartFastServer: ffplay from a file server that sends
// as fast as ffplay reads.
void FFplayStartFastServer(benchmark::State& state)
{
    const int type = static_cast<int>(state.range(0));
    state.SetLabel(codecOf(type).page);
    for (auto _ : state)
        reportPeer(state, runPeer(type, true, 0));
}

// CPU per second of playback at speed 1: a 1080p H.264 recording from the
// paced servers, played for kCpuSeconds from its first picture into a
// 1280x720 window (the screen is 1280x1024), so both scale the same way. The
// plug-in's share is this process's CPU time meanwhile (its session, player,
// decoder and display threads and the page's main thread; the archive server
// is a process of its own, as ffplay's file server is not in ffplay); ffplay's
// is its process's. Reported as CPU seconds per second of playback; for the
// plug-in also the heap allocations of every thread of this process per
// picture drawn meanwhile (allocs_per_picture).
constexpr int kCpuHeight = 1080;
constexpr int kCpuWindowWidth = 1280;
constexpr int kCpuWindowHeight = 720;
constexpr std::chrono::seconds kCpuSeconds{10};

double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A child's CPU seconds so far (utime and stime of /proc/PID/stat), or -1.
double childCpuSeconds(pid_t pid)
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

// The run's screen, the benchmark labelled with its codec; null (the
// benchmark skipped) when there is none.
BenchScreen* labelledScreen(benchmark::State& state)
{
    state.SetLabel(codecOf(static_cast<int>(state.range(0))).page);
    BenchScreen* screen = BenchScreen::get();
    if (!screen)
        state.SkipWithError(BenchScreen::error());
    return screen;
}

void PlaybackCpu(benchmark::State& state)
{
    const int type = static_cast<int>(state.range(0));
    BenchScreen* screen = labelledScreen(state);
    if (!screen)
        return;
    setenv("LUMORRA_LOG_FILE", LUMORRA_BENCH_LOG, 1);
    for (auto _ : state) {
        std::string error;
        double perSecond = 0, played = 0, allocations = 0, pictures = 0;
        {
            QuietConsole quiet;
            try {
                const std::string recording = Servers::get().recording(type, kCpuHeight);
                ArchiveServerProcess& server = Servers::get().archive(false);
                EmbeddedPlugin page(*screen, recording, type, server.port(), kCpuWindowWidth, kCpuWindowHeight);
                page.display().watchFor(ptime());
                page.call("Start");
                page.call("Play");
                Clock::time_point shown;
                ptime first;
                if (!page.waitForPicture(shown, first))
                    throw std::runtime_error("no picture was drawn after Start and Play");
                const std::uint64_t drawn = page.display().drawnCount();
                AllocationCounter::startEveryThread();
                const double cpu = processCpuSeconds();
                const Clock::time_point from = Clock::now();
                page.deliverEvents(kCpuSeconds);
                perSecond = (processCpuSeconds() - cpu) / secondsBetween(from, Clock::now());
                allocations = static_cast<double>(AllocationCounter::stopEveryThread());
                pictures = static_cast<double>(page.display().drawnCount() - drawn);
                played = recordingSeconds(page.display().lastPictureTime()) - recordingSeconds(first);
            } catch (const std::exception& e) {
                error = e.what();
            }
        }
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            return;
        }
        state.SetIterationTime(perSecond);
        state.counters["played_s"] = played;
        state.counters["allocs_per_picture"] = pictures > 0 ? allocations / pictures : 0;
    }
}

void FFplayCpu(benchmark::State& state)
{
    const int type = static_cast<int>(state.range(0));
    BenchScreen* screen = labelledScreen(state);
    if (!screen)
        return;
    for (auto _ : state) {
        try {
            std::string url;
            Servers::get().files(false, type, url, kCpuHeight);
            const std::vector<unsigned long> before = screen->mappedWindows();
            PeerProcess peer(ffplay(url, 0, kCpuWindowWidth, kCpuWindowHeight));
            if (!peerShowsPicture(*screen, peer, before))
                throw std::runtime_error("ffplay showed no picture");
            const double cpu = childCpuSeconds(peer.pid());
            const Clock::time_point from = Clock::now();
            std::this_thread::sleep_for(kCpuSeconds);
            const double after = childCpuSeconds(peer.pid());
            if (cpu < 0 || after < 0 || !peer.running())
                throw std::runtime_error("ffplay ended while playing");
            state.SetIterationTime((after - cpu) / secondsBetween(from, Clock::now()));
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            return;
        }
    }
}

void codecs(benchmark::internal::Benchmark* b)
{
    b->ArgName("codec")->Arg(4)->Arg(3)->Arg(2)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
}

void peers(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"codec", "peer"})
        ->Args({4, 1})
        ->Args({3, 1})
        ->Args({2, 1})
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(FFplayStart)->Apply(peers);
BENCHMARK(FFplaySeek)->Apply(peers);
BENCHMARK(FFplayStartFastServer)
    ->ArgNames({"codec", "peer"})
    ->Args({4, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(PlaybackStart)->Apply(codecs);
BENCHMARK(PlaybackSeek)->Apply(codecs);
BENCHMARK(PlaybackStartFastServer)
    ->ArgName("codec")
    ->Arg(4)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(PlaybackCpu)->ArgName("codec")->Arg(4)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(FFplayCpu)
    ->ArgNames({"codec", "peer"})
    ->Args({4, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
