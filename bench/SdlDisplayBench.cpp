// Pictures per second through the SDL back-end's DisplayImage at 1080p under a
// private Xvfb, against a bare sws_scale of the same picture to BGRA measured
// in the same run (the conversion every picture needs), and the heap
// allocations per picture after warm-up.
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/make_shared.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "AllocationCounter.h"
#include "BenchHost.h"
#include "BenchPicture.h"
#include "VideoSDL.h"
#include "BenchScreen.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// One plug-in window (half the picture's size, as a page shows it) on the
// run's X server.
struct Screen {
    // When BenchScreen::get gives no screen, window stays 0, which DisplayImage1080p takes as the
    // cue to skip with BenchScreen's error.
    Screen()
    {
        if (BenchScreen* screen = BenchScreen::get())
            window = screen->makeWindow(kWidth / 2, kHeight / 2);
    }
    unsigned long window = 0;
};

Screen& screen()
{
    // A function-local static, so both pixel formats draw into the one window made on the first
    // call.
    static Screen s;
    return s;
}

// Seconds per picture of sws_scale to BGRA into a buffer made once.
double bareConversion(const AVFrame* f, AVPixelFormat format, int pictures)
{
    // A null first argument makes a new context; the conversion keeps 1920 x 1080 and only changes
    // the format to BGRA.
    SwsContext* sws = sws_getCachedContext(nullptr, kWidth, kHeight, format, kWidth, kHeight, AV_PIX_FMT_BGRA,
                                           SWS_BILINEAR, nullptr, nullptr, nullptr);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(kWidth) * kHeight * 4);
    std::uint8_t* planes[4] = {out.data(), nullptr, nullptr, nullptr};
    const int strides[4] = {kWidth * 4, 0, 0, 0};
    // This first conversion runs outside the timing, as a warm-up.
    sws_scale(sws, f->data, f->linesize, 0, kHeight, planes, strides);
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < pictures; ++i)
        sws_scale(sws, f->data, f->linesize, 0, kHeight, planes, strides);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(out.data());
    sws_freeContext(sws);
    // For instance, 0.3 s over 30 pictures gives 0.01 s per picture.
    return seconds / pictures;
}

void DisplayImage1080p(benchmark::State& state)
{
    const AVPixelFormat format = static_cast<AVPixelFormat>(state.range(0));
    state.SetLabel(av_get_pix_fmt_name(format));
    Screen& s = screen();
    if (!s.window) {
        state.SkipWithError(BenchScreen::error());
        return;
    }
    boost::shared_ptr<BenchHost> host = boost::make_shared<BenchHost>("live");
    boost::shared_ptr<ZOR_Player::VideoSDL> video(new ZOR_Player::VideoSDL(host, "bench"));
    AVCodecContext* context = BenchPicture::context(kWidth, kHeight, format);
    const ZOR_Player::tagRECT area = BenchPicture::area(kWidth / 2, kHeight / 2);
    video->InitAPI(s.window);
    // Any ConfigAPI result below 1 counts as failure; the codec context is freed before returning.
    if (video->ConfigAPI(area, context, nullptr) < 1) {
        state.SkipWithError("ConfigAPI failed");
        avcodec_free_context(&context);
        return;
    }
    auto p = BenchPicture::make(kWidth, kHeight, format);
    for (int i = 0; i < 10; ++i)  // warm-up
        video->DisplayImage(p);

    std::uint64_t allocations = 0;
    std::int64_t pictures = 0;
    // The clock spans the whole loop, so the allocation counter's start and stop calls fall inside
    // the timed pictures.
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        AllocationCounter::start();
        int r = video->DisplayImage(p);
        allocations += AllocationCounter::stop();
        benchmark::DoNotOptimize(r);
        ++pictures;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The bare conversion runs after the loop on the same picture and format, so both figures come
    // from one run.
    const double bare = bareConversion(p->picture(), format, 30);
    video->CloseAPI();
    avcodec_free_context(&context);

    // For example, 2 s over 400 pictures is 5 ms, or 200 pictures per second; against a bare 2 ms,
    // cost_vs_bare_sws is 2.5, so values above 1 are what DisplayImage adds beyond the conversion.
    const double perPicture = seconds / static_cast<double>(pictures);
    state.counters["pictures_per_s"] = 1.0 / perPicture;
    state.counters["bare_sws_per_s"] = 1.0 / bare;
    state.counters["cost_vs_bare_sws"] = perPicture / bare;
    state.counters["allocs_per_picture"] = static_cast<double>(allocations) / static_cast<double>(pictures);
}

}  // namespace

// Each Arg is a pixel format, cast back at the start of the benchmark; real time is reported, over
// at least two seconds.
BENCHMARK(DisplayImage1080p)
    ->Arg(AV_PIX_FMT_YUV420P)
    ->Arg(AV_PIX_FMT_YUVJ422P)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);
