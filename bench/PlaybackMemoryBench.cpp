// Peak memory of playback: lumorra-host, the stand-in browser, embedding the
// plug-in under the run's Xvfb and playing a 1080p H.264 recording from the
// stand-in archive server (streaming at the recording's rate) for
// kForwardSeconds forward and then kBackwardSeconds backward, against ffplay
// playing the same recording forward from the paced HTTP file server at the
// same rate for kForwardSeconds, in the same window size. Each figure is the
// program's peak resident size (VmHWM of /proc/PID/status, read while it
// runs) in MiB (peak_rss_mib); the plug-in's also as a ratio to ffplay's when
// ffplay ran first (ratio_to_peer), and both again for the plug-in's forward
// play alone (forward_peak_rss_mib, forward_ratio_to_peer). The time is that
// of the whole run.
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/filesystem.hpp>

#include "ArchiveServerProcess.h"
#include "BenchScreen.h"
#include "PacedFileServer.h"
#include "PeerProcess.h"
#include "PlaybackRecording.h"

namespace {

constexpr int kHeight = 1080;
constexpr int kWindowWidth = 1280;  // both players scale to the same window
constexpr int kWindowHeight = 720;
constexpr int kForwardSeconds = 60;
constexpr int kBackwardSeconds = 60;
constexpr int kRecordingSeconds = kForwardSeconds + 5;  // forward play never reaches the end
constexpr auto kReadInterval = std::chrono::milliseconds(100);  // between reads of the peak
constexpr auto kEndLimit = std::chrono::milliseconds(20000);    // for the host to quit
const char* const kStartTime = "2024-01-01T00:00:00";
constexpr int kPlayBackward = 5;  // the page's direction code for backward play

double peakPeerMiB = 0;  // ffplay's figure, once measured

std::string recording()
{
    PlaybackRecording::Shape shape;
    shape.codec = PlaybackRecording::H264;
    shape.height = kHeight;
    shape.width = kHeight * 16 / 9;
    shape.seconds = kRecordingSeconds;
    return PlaybackRecording::make(LUMORRA_BENCH_RECORDINGS, shape);
}

// VmHWM of a running process in MiB, or -1 when it cannot be read.
double peakResidentMiB(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtod(line.c_str() + 6, nullptr) / 1024;
    return -1;
}

// Follows the peak of a running program for a while; the last peak read, or
// -1 when the program ended before.
double followPeak(PeerProcess& program, std::chrono::seconds period)
{
    const auto end = std::chrono::steady_clock::now() + period;
    double peak = -1;
    while (std::chrono::steady_clock::now() < end) {
        if (!program.running())
            return -1;
        const double now = peakResidentMiB(program.pid());
        if (now > peak)
            peak = now;
        std::this_thread::sleep_for(kReadInterval);
    }
    return peak;
}

BenchScreen* screenOf(benchmark::State& state)
{
    BenchScreen* screen = BenchScreen::get();
    if (!screen)
        state.SkipWithError(BenchScreen::error());
    return screen;
}

void FFplayPeakMemory(benchmark::State& state)
{
    if (!screenOf(state))
        return;
    for (auto _ : state) {
        try {
            const std::string path = recording();
            PacedFileServer files(true);
            const std::string url = "http://127.0.0.1:" + std::to_string(files.port()) + "/" + files.add(path);
            PeerProcess peer({"ffplay", "-hide_banner", "-loglevel", "quiet", "-nostats", "-an", "-sn", "-x",
                              std::to_string(kWindowWidth), "-y", std::to_string(kWindowHeight), url});
            const double peak = followPeak(peer, std::chrono::seconds(kForwardSeconds));
            if (peak < 0)
                throw std::runtime_error("ffplay ended while playing");
            peakPeerMiB = peak;
            state.counters["peak_rss_mib"] = peak;
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            return;
        }
    }
}

void PlaybackPeakMemory(benchmark::State& state)
{
    if (!screenOf(state))
        return;
    setenv("LUMORRA_LOG_FILE", LUMORRA_BENCH_LOG, 1);
    for (auto _ : state) {
        try {
            const std::string path = recording();
            ArchiveServerProcess server(LUMORRA_BENCH_RECORDINGS, {"--pace", "realtime"});
            const std::string port = std::to_string(server.port());
            const std::string camera = boost::filesystem::path(path).stem().string();
            PeerProcess host({LUMORRA_HOST,
                              "SRC=compname=bench&camsite=site&camname=" + camera +
                                  "&type=0&url=127.0.0.1&codec=H264&admin_port=" + port + "&h264_port=" + port +
                                  "&starttime=" + kStartTime,
                              "width=" + std::to_string(kWindowWidth), "height=" + std::to_string(kWindowHeight),
                              "codec=H264", "mode=archive", "--call", "Start", "--call", "Play", "--call",
                              "wait " + std::to_string(kForwardSeconds), "--call",
                              "SetDirection " + std::to_string(kPlayBackward), "--call",
                              "wait " + std::to_string(kBackwardSeconds), "--call", "quit"});
            // The first kForwardSeconds of the run play forward only: the
            // peak then is the one to set against ffplay's, which plays
            // forward as long.
            const double forward = followPeak(host, std::chrono::seconds(kForwardSeconds));
            const double peak = forward < 0 ? -1 : followPeak(host, std::chrono::seconds(kBackwardSeconds));
            if (peak < 0)
                throw std::runtime_error("lumorra-host ended while playing");
            host.wait(kEndLimit);
            state.counters["peak_rss_mib"] = peak;
            state.counters["forward_peak_rss_mib"] = forward;
            if (peakPeerMiB > 0) {
                state.counters["ratio_to_peer"] = peak / peakPeerMiB;
                state.counters["forward_ratio_to_peer"] = forward / peakPeerMiB;
            }
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            return;
        }
    }
}

}  // namespace

BENCHMARK(FFplayPeakMemory)->ArgNames({"peer"})->Arg(1)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(PlaybackPeakMemory)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
