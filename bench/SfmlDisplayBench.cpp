// Pictures per second through the SFML back-end's DisplayImage at 1080p under
// the run's private Xvfb, against the SDL back-end drawing the same picture
// into a window of the same size in the same run, and the heap allocations
// per SFML picture after warm-up.
#include <chrono>
#include <cstdint>

#include <benchmark/benchmark.h>
#include <boost/make_shared.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include "VideoSFML.h"
#include "AllocationCounter.h"
#include "BenchPicture.h"
#include "BenchScreen.h"
#include "SdlPeer.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kWarmUp = 10;        // pictures before measuring: scalers, textures, buffers made
constexpr int kPeerPictures = 60;  // SDL pictures timed after the SFML run

// A back-end configured for a 1080p picture in a window of half that size, as
// a page shows it.
struct Configured {
    Configured(ZOR_Player::VideoPtr backEnd, unsigned long window, AVPixelFormat format) : video(std::move(backEnd))
    {
        context = BenchPicture::context(kWidth, kHeight, format);
        ok = video->InitAPI(window) >= 0 &&
             video->ConfigAPI(BenchPicture::area(kWidth / 2, kHeight / 2), context, nullptr) >= 0;
    }
    ~Configured()
    {
        video->CloseAPI();
        avcodec_free_context(&context);
    }
    ZOR_Player::VideoPtr video;
    AVCodecContext* context = nullptr;
    bool ok = false;
};

void SfmlDisplayImage1080p(benchmark::State& state)
{
    const AVPixelFormat format = static_cast<AVPixelFormat>(state.range(0));
    state.SetLabel(av_get_pix_fmt_name(format));
    BenchScreen* screen = BenchScreen::get();
    if (!screen) {
        state.SkipWithError(BenchScreen::error());
        return;
    }
    const unsigned long sfmlWindow = screen->makeWindow(kWidth / 2, kHeight / 2);
    const unsigned long sdlWindow = screen->makeWindow(kWidth / 2, kHeight / 2);
    auto p = BenchPicture::make(kWidth, kHeight, format);
    double perPicture = 0.0;
    std::uint64_t allocations = 0;
    std::int64_t pictures = 0;
    bool shown = false;
    {
        Configured sfml(ZOR_Player::VideoPtr(new ZOR_Player::VideoSFML(
                            boost::weak_ptr<ZOR_Player::IDisplayHost>(), "bench")),
                        sfmlWindow, format);
        if (!sfml.ok) {
            state.SkipWithError("the SFML back-end did not configure");
            return;
        }
        for (int i = 0; i < kWarmUp; ++i)
            sfml.video->DisplayImage(p);
        const auto start = std::chrono::steady_clock::now();
        for (auto _ : state) {
            AllocationCounter::start();
            const int r = sfml.video->DisplayImage(p);
            allocations += AllocationCounter::stop();
            benchmark::DoNotOptimize(r);
            ++pictures;
        }
        perPicture = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                     static_cast<double>(pictures);
        shown = screen->showsPicture(sfmlWindow);
    }
    const double peer = SdlPeer::secondsPerPicture(sdlWindow, kWidth, kHeight, format, p, kWarmUp, kPeerPictures);
    screen->destroyWindow(sfmlWindow);
    screen->destroyWindow(sdlWindow);
    if (!shown) {
        state.SkipWithError("no picture reached the SFML window");
        return;
    }
    state.counters["pictures_per_s"] = 1.0 / perPicture;
    state.counters["sdl_pictures_per_s"] = peer > 0.0 ? 1.0 / peer : 0.0;
    state.counters["cost_vs_sdl"] = peer > 0.0 ? perPicture / peer : 0.0;
    state.counters["allocs_per_picture"] = static_cast<double>(allocations) / static_cast<double>(pictures);
}

}  // namespace

BENCHMARK(SfmlDisplayImage1080p)
    ->Arg(AV_PIX_FMT_YUV420P)
    ->Arg(AV_PIX_FMT_YUVJ422P)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);
