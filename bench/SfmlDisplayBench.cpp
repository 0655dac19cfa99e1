// Pictures per second through the SFML back-end at 1080p in a window of half
// that size, as a page shows it, counted on the screen (ScreenTimedDisplay):
// each picture's time runs from the DisplayImage call until the run's X
// server shows its number in the window. The SDL back-end draws the same
// pictures into a window of the same size in the same run, measured the same
// way, the two taking turns picture by picture, each driven by a thread of
// its own as a player's display thread drives it. Beside the rates, the
// process's CPU time per picture during each back-end's turns, and the heap
// allocations per SFML picture after warm-up.
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/make_shared.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixdesc.h>
}

#include "BenchHost.h"
#include "BenchPicture.h"
#include "BenchScreen.h"
#include "ScreenTimedDisplay.h"
#include "VideoSDL.h"
#include "VideoSFML.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kWarmUp = 10;  // pictures per back-end before measuring: scalers, textures, buffers made
constexpr int kNumbers = 4;  // distinct pictures drawn in turn, numbered 1 to kNumbers
// The screen is 1280x1024: the SFML window at the top, the SDL window just
// below it, whose last rows the screen's edge takes, which leaves the peer
// slightly less to show.
constexpr double kShownScale = 0.5;  // each window's size over the picture's
constexpr int kWindowWidth = static_cast<int>(kWidth * kShownScale);
constexpr int kWindowHeight = static_cast<int>(kHeight * kShownScale);
constexpr int kSdlWindowTop = kWindowHeight;

void SfmlDisplayImage1080p(benchmark::State& state)
{
    const AVPixelFormat format = static_cast<AVPixelFormat>(state.range(0));
    state.SetLabel(av_get_pix_fmt_name(format));
    BenchScreen* screen = BenchScreen::get();
    if (!screen) {
        state.SkipWithError(BenchScreen::error());
        return;
    }
    std::vector<boost::shared_ptr<ZOR::CAVFrame>> pictures;
    for (int n = 1; n <= kNumbers; ++n)
        pictures.push_back(BenchPicture::make(kWidth, kHeight, format, n, ScreenTimedDisplay::kGridWidth,
                                              ScreenTimedDisplay::kGridHeight));
    AVCodecContext* context = BenchPicture::context(kWidth, kHeight, format);
    const ZOR_Player::tagRECT area = BenchPicture::area(kWindowWidth, kWindowHeight);
    const unsigned long sfmlWindow = screen->makeWindow(kWindowWidth, kWindowHeight);
    const unsigned long sdlWindow = screen->makeWindow(kWindowWidth, kWindowHeight, 0, kSdlWindowTop);

    std::uint64_t allocations = 0;
    std::int64_t drawn = 0;
    bool configured = false;
    ScreenTimedDisplay::Figures measured, peer;
    {
        ScreenTimedDisplay sfml(*screen, sfmlWindow, kShownScale), sdl(*screen, sdlWindow, kShownScale);
        const int sfmlConfig = sfml.configure(
            [] {
                return ZOR_Player::VideoPtr(
                    new ZOR_Player::VideoSFML(boost::weak_ptr<ZOR_Player::IDisplayHost>(), "bench"));
            },
            area, context);
        const int sdlConfig = sdl.configure(
            [] { return ZOR_Player::VideoPtr(new ZOR_Player::VideoSDL(boost::make_shared<BenchHost>(), "bench")); },
            area, context);
        configured = sfmlConfig >= 0 && sdlConfig >= 1;
        if (configured)
            drawn = ScreenTimedDisplay::takeTurns(state, sfml, sdl, pictures, kWarmUp, allocations);
        measured = sfml.figures();
        peer = sdl.figures();
    }
    screen->destroyWindow(sfmlWindow);
    screen->destroyWindow(sdlWindow);
    avcodec_free_context(&context);

    if (!configured) {
        state.SkipWithError("the SFML or the SDL back-end did not configure");
        return;
    }
    if (measured.failed || peer.failed) {
        state.SkipWithError(measured.failed ? "a picture did not reach the SFML window"
                                            : "a picture did not reach the SDL window");
        return;
    }
    const double pictureCount = static_cast<double>(drawn);
    state.counters["pictures_per_s"] = pictureCount / measured.seconds;
    state.counters["sdl_pictures_per_s"] = pictureCount / peer.seconds;
    state.counters["cost_vs_sdl"] = measured.seconds / peer.seconds;
    state.counters["cpu_ms_per_picture"] = measured.cpuSeconds * 1000 / pictureCount;
    state.counters["sdl_cpu_ms_per_picture"] = peer.cpuSeconds * 1000 / pictureCount;
    state.counters["cpu_vs_sdl"] = measured.cpuSeconds / peer.cpuSeconds;
    state.counters["allocs_per_picture"] = static_cast<double>(allocations) / pictureCount;
}

}  // namespace

BENCHMARK(SfmlDisplayImage1080p)
    ->Arg(AV_PIX_FMT_YUV420P)
    ->Arg(AV_PIX_FMT_YUVJ422P)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);
