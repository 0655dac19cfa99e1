// A wall of cameras at the display stage: N SDL displays in one process, each
// fed by its own thread as a live player's display thread feeds it, drawing a
// 720p picture into a tile of 320 x 180 as fast as it can. Pictures per
// second per display, against the same N threads doing only the conversion
// every picture needs (sws_scale of the picture to a tile of BGRA), measured
// in the same run: what the displays lose to each other is the ratio's fall
// as N grows.
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/make_shared.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include "BenchHost.h"
#include "BenchPicture.h"
#include "BenchScreen.h"
#include "VideoSDL.h"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kTileWidth = 320;
constexpr int kTileHeight = 180;
constexpr auto kRun = std::chrono::seconds(3);

// Pictures per second per thread, each thread running work until the time is up.
template <class Work>
double perThreadRate(int threads, Work work)
{
    std::atomic<long> done{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> pool;
    std::chrono::steady_clock::time_point start;
    for (int i = 0; i < threads; ++i)
        pool.emplace_back([&, i] {
            long n = 0;
            while (!go.load())
                std::this_thread::yield();
            const auto end = std::chrono::steady_clock::now() + kRun;
            while (std::chrono::steady_clock::now() < end) {
                work(i);
                ++n;
            }
            done += n;
        });
    start = std::chrono::steady_clock::now();
    go = true;
    for (std::thread& t : pool)
        t.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return static_cast<double>(done.load()) / seconds / threads;
}

void SdlWall720p(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    BenchScreen* screen = BenchScreen::get();
    if (!screen) {
        state.SkipWithError(BenchScreen::error());
        return;
    }
    auto picture = BenchPicture::make(kWidth, kHeight, AV_PIX_FMT_YUV420P);
    std::vector<unsigned long> windows;
    std::vector<boost::shared_ptr<ZOR_Player::VideoSDL>> displays;
    std::vector<AVCodecContext*> contexts;
    for (int i = 0; i < n; ++i) {
        windows.push_back(screen->makeWindow(kTileWidth, kTileHeight));
        displays.emplace_back(new ZOR_Player::VideoSDL(boost::make_shared<BenchHost>("live"), "wall"));
        contexts.push_back(BenchPicture::context(kWidth, kHeight, AV_PIX_FMT_YUV420P));
    }
    // Each display is set up, drawn into and closed by its own thread.
    std::vector<bool> ready(n, false);
    const auto setUp = [&](int i) {
        displays[i]->InitAPI(windows[i]);
        ready[i] = displays[i]->ConfigAPI(BenchPicture::area(kTileWidth, kTileHeight), contexts[i], nullptr) >= 1;
    };
    {
        std::vector<std::thread> pool;
        for (int i = 0; i < n; ++i)
            pool.emplace_back(setUp, i);
        for (std::thread& t : pool)
            t.join();
    }
    for (int i = 0; i < n; ++i)
        if (!ready[i]) {
            state.SkipWithError("ConfigAPI failed");
            return;
        }

    std::vector<SwsContext*> scalers(n, nullptr);
    std::vector<std::vector<std::uint8_t>> tiles(n, std::vector<std::uint8_t>(kTileWidth * kTileHeight * 4));
    const AVFrame* f = picture->picture();
    double ours = 0, bare = 0;
    for (auto _ : state) {
        ours = perThreadRate(n, [&](int i) { displays[i]->DisplayImage(picture); });
        bare = perThreadRate(n, [&](int i) {
            scalers[i] = sws_getCachedContext(scalers[i], kWidth, kHeight, AV_PIX_FMT_YUV420P, kTileWidth, kTileHeight,
                                              AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
            std::uint8_t* planes[4] = {tiles[i].data(), nullptr, nullptr, nullptr};
            const int strides[4] = {kTileWidth * 4, 0, 0, 0};
            sws_scale(scalers[i], f->data, f->linesize, 0, kHeight, planes, strides);
        });
    }
    {
        std::vector<std::thread> pool;
        for (int i = 0; i < n; ++i)
            pool.emplace_back([&, i] { displays[i]->CloseAPI(); });
        for (std::thread& t : pool)
            t.join();
    }
    for (int i = 0; i < n; ++i) {
        sws_freeContext(scalers[i]);
        avcodec_free_context(&contexts[i]);
        screen->destroyWindow(windows[i]);
    }
    state.counters["displays"] = n;
    state.counters["pictures_per_s_each"] = ours;
    state.counters["bare_conversion_per_s_each"] = bare;
    state.counters["ratio_vs_bare"] = bare > 0 ? ours / bare : 0;
}

}  // namespace

BENCHMARK(SdlWall720p)->Arg(1)->Arg(4)->Arg(9)->Arg(16)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
