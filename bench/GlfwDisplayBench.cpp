// Pictures per second through the OpenGL back-end at 1080p, counted on the
// screen (ScreenTimedDisplay): every picture carries its number, and its time
// runs from the DisplayImage call until the run's X server shows that number
// in the window. The SDL back-end draws the same pictures in the same run,
// measured the same way, the two taking turns picture by picture so that both
// see the same load and the same GL driver; each is driven by a thread of its
// own, as a player's display thread drives it, so that neither finds the
// other's GL context on its thread. Beside the rates, the process's CPU time
// per picture during each back-end's turns (the GL driver's threads
// included), which a loaded machine disturbs less than the rates, and the
// OpenGL back-end's heap allocations per picture after warm-up.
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
#include "VideoGLFW.h"
#include "VideoSDL.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kWarmUp = 10;  // pictures per back-end before measuring
constexpr int kNumbers = 4;  // distinct pictures drawn in turn, numbered 1 to kNumbers
// The screen is 1280x1024: the OpenGL window at the top, the SDL window
// below it over the rest, so that each shows the same share of its picture.
constexpr int kSdlWindowTop = 512;

void GlfwDisplayImage1080p(benchmark::State& state)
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
    const ZOR_Player::tagRECT area = BenchPicture::area(kWidth, kHeight);
    const unsigned long glWindow = screen->makeWindow(kWidth, kHeight);
    const unsigned long sdlWindow = screen->makeWindow(kWidth, kHeight, 0, kSdlWindowTop);

    std::uint64_t allocations = 0;
    std::int64_t drawn = 0;
    bool configured = false;
    ScreenTimedDisplay::Figures measured, peer;
    {
        ScreenTimedDisplay gl(*screen, glWindow), sdl(*screen, sdlWindow);
        const int glConfig = gl.configure(
            [] { return ZOR_Player::VideoPtr(new ZOR_Player::VideoGLFW("bench")); }, area, context);
        const int sdlConfig = sdl.configure(
            [] { return ZOR_Player::VideoPtr(new ZOR_Player::VideoSDL(boost::make_shared<BenchHost>(), "bench")); },
            area, context);
        configured = glConfig >= 0 && sdlConfig >= 1;
        if (configured)
            drawn = ScreenTimedDisplay::takeTurns(state, gl, sdl, pictures, kWarmUp, allocations);
        measured = gl.figures();
        peer = sdl.figures();
    }
    screen->destroyWindow(glWindow);
    screen->destroyWindow(sdlWindow);
    avcodec_free_context(&context);

    if (!configured) {
        state.SkipWithError("ConfigAPI failed");
        return;
    }
    if (measured.failed || peer.failed) {
        state.SkipWithError(measured.failed ? "a picture did not reach the OpenGL window"
                                            : "a picture did not reach the SDL window");
        return;
    }
    const double pictureCount = static_cast<double>(drawn);
    state.counters["gl_pictures_per_s"] = pictureCount / measured.seconds;
    state.counters["sdl_pictures_per_s"] = pictureCount / peer.seconds;
    state.counters["gl_vs_sdl"] = peer.seconds / measured.seconds;
    state.counters["gl_cpu_ms_per_picture"] = measured.cpuSeconds * 1000 / pictureCount;
    state.counters["sdl_cpu_ms_per_picture"] = peer.cpuSeconds * 1000 / pictureCount;
    state.counters["gl_cpu_vs_sdl"] = measured.cpuSeconds / peer.cpuSeconds;
    state.counters["gl_allocs_per_picture"] = static_cast<double>(allocations) / pictureCount;
}

}  // namespace

BENCHMARK(GlfwDisplayImage1080p)
    ->Arg(AV_PIX_FMT_YUV420P)
    ->Arg(AV_PIX_FMT_YUVJ422P)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);
