// Pictures per second through the OpenGL back-end's DisplayImage at 1080p
// under the run's private Xvfb, against the SDL back-end drawing the same
// picture in the same run (pictures taken in turn, so that both see the same
// load), and the OpenGL back-end's heap allocations per picture after warm-up.
#include <chrono>
#include <memory>

#include <benchmark/benchmark.h>
#include <boost/make_shared.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include "AllocationCounter.h"
#include "BenchHost.h"
#include "BenchPicture.h"
#include "BenchScreen.h"
#include "VideoGLFW.h"
#include "VideoSDL.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kWarmUp = 10;  // pictures per back-end before measuring

// A window of the picture's size per back-end.
struct Windows {
    Windows()
    {
        if (BenchScreen* screen = BenchScreen::get()) {
            gl = screen->makeWindow(kWidth, kHeight);
            sdl = screen->makeWindow(kWidth, kHeight);
        }
    }
    unsigned long gl = 0;
    unsigned long sdl = 0;
};

Windows& windows()
{
    static Windows w;
    return w;
}

double secondsOf(const std::chrono::steady_clock::duration& d)
{
    return std::chrono::duration<double>(d).count();
}

void GlfwDisplayImage1080p(benchmark::State& state)
{
    const AVPixelFormat format = static_cast<AVPixelFormat>(state.range(0));
    state.SetLabel(av_get_pix_fmt_name(format));
    Windows& w = windows();
    if (!w.gl || !w.sdl) {
        state.SkipWithError(BenchScreen::error());
        return;
    }
    AVCodecContext* context = BenchPicture::context(kWidth, kHeight, format);
    const ZOR_Player::tagRECT area = BenchPicture::area(kWidth, kHeight);
    auto gl = std::make_unique<ZOR_Player::VideoGLFW>("bench");
    boost::shared_ptr<ZOR_Player::VideoSDL> sdl(new ZOR_Player::VideoSDL(boost::make_shared<BenchHost>(), "bench"));
    gl->InitAPI(w.gl);
    sdl->InitAPI(w.sdl);
    if (gl->ConfigAPI(area, context, nullptr) < 0 || sdl->ConfigAPI(area, context, nullptr) < 1) {
        state.SkipWithError("ConfigAPI failed");
        avcodec_free_context(&context);
        return;
    }
    auto p = BenchPicture::make(kWidth, kHeight, format);
    for (int i = 0; i < kWarmUp; ++i) {
        gl->DisplayImage(p);
        sdl->DisplayImage(p);
    }

    std::uint64_t allocations = 0;
    std::int64_t pictures = 0;
    std::chrono::steady_clock::duration glTime{}, sdlTime{};
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        AllocationCounter::start();
        int r = gl->DisplayImage(p);
        allocations += AllocationCounter::stop();
        auto middle = std::chrono::steady_clock::now();
        r |= sdl->DisplayImage(p);
        auto end = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(r);
        glTime += middle - start;
        sdlTime += end - middle;
        ++pictures;
    }
    gl->CloseAPI();
    sdl->CloseAPI();
    avcodec_free_context(&context);

    const double glRate = static_cast<double>(pictures) / secondsOf(glTime);
    const double sdlRate = static_cast<double>(pictures) / secondsOf(sdlTime);
    state.counters["gl_pictures_per_s"] = glRate;
    state.counters["sdl_pictures_per_s"] = sdlRate;
    state.counters["gl_vs_sdl"] = glRate / sdlRate;
    state.counters["gl_allocs_per_picture"] = static_cast<double>(allocations) / static_cast<double>(pictures);
}

}  // namespace

BENCHMARK(GlfwDisplayImage1080p)
    ->Arg(AV_PIX_FMT_YUV420P)
    ->Arg(AV_PIX_FMT_YUVJ422P)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);
