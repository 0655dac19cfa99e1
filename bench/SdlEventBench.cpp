// A burst of 1,000 pointer motions over the SDL back-end's docked window, made
// with XTest on the run's X server: the time one pump takes to read them from
// X and route every one to the back-end (cursor, icon, focus), until SDL's
// queue is empty. The aim is 50 ms a burst.
#include <chrono>

#include <SDL.h>
#include <benchmark/benchmark.h>
#include <boost/make_shared.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "BenchHost.h"
#include "BenchPicture.h"
#include "BenchScreen.h"
#include "SDLlib.h"
#include "VideoSDL.h"

// X11's headers last: their macros clash with the player's names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

constexpr int kWindowWidth = 640;
constexpr int kWindowHeight = 360;
constexpr int kBurst = 1000;  // motion events per burst

// Counts the motion events SDL queued, to show that each burst arrived whole.
int countMotion(void* count, SDL_Event* event)
{
    if (event->type == SDL_MOUSEMOTION)
        ++*static_cast<std::int64_t*>(count);
    return 0;
}

void MotionBurst(benchmark::State& state)
{
    BenchScreen* screen = BenchScreen::get();
    if (!screen) {
        state.SkipWithError(BenchScreen::error());
        return;
    }
    Display* display = XOpenDisplay(nullptr);
    int event = 0, error = 0, major = 0, minor = 0;
    if (!display || !XTestQueryExtension(display, &event, &error, &major, &minor)) {
        state.SkipWithError("no XTest on the run's X server");
        if (display)
            XCloseDisplay(display);
        return;
    }
    const unsigned long window = screen->makeWindow(kWindowWidth, kWindowHeight);
    XRaiseWindow(display, window);
    XSync(display, False);

    boost::shared_ptr<ZOR_Player::VideoSDL> video(
        new ZOR_Player::VideoSDL(boost::make_shared<BenchHost>("live"), "events"));
    AVCodecContext* context = BenchPicture::context(kWindowWidth, kWindowHeight, AV_PIX_FMT_YUV420P);
    const ZOR_Player::tagRECT area = BenchPicture::area(kWindowWidth, kWindowHeight);
    video->InitAPI(window);
    if (video->ConfigAPI(area, context, nullptr) < 1) {
        state.SkipWithError("ConfigAPI failed");
    } else {
        const ZOR_Player::SDLlibPtr sdl = ZOR_Player::SDLlib::Instance();
        double worst = 0;
        std::int64_t bursts = 0;
        std::int64_t motions = 0;
        SDL_AddEventWatch(countMotion, &motions);
        for (auto _ : state) {
            state.PauseTiming();
            int lastX = 0, lastY = 0;
            for (int i = 0; i < kBurst; ++i) {
                // Across the whole window: the border, the middle and the icon.
                lastX = 1 + (i * 7) % (kWindowWidth - 2);
                lastY = 1 + (i * 3) % (kWindowHeight - 2);
                XTestFakeMotionEvent(display, -1, lastX, lastY, CurrentTime);
            }
            XSync(display, False);
            state.ResumeTiming();
            const auto start = std::chrono::steady_clock::now();
            int x = -1, y = -1;
            // The events may reach SDL's connection in more than one read.
            do {
                sdl->Pump();
                SDL_GetMouseState(&x, &y);
            } while ((x != lastX || y != lastY) &&
                     std::chrono::steady_clock::now() - start < std::chrono::seconds(5));
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            worst = std::max(worst, ms);
            ++bursts;
            if (x != lastX || y != lastY)
                state.SkipWithError("the burst did not arrive");
        }
        SDL_DelEventWatch(countMotion, &motions);
        state.counters["worst_burst_ms"] = worst;
        state.counters["events_per_burst"] = kBurst;
        state.counters["motions_routed_per_burst"] =
            bursts ? static_cast<double>(motions) / static_cast<double>(bursts) : 0.0;
    }
    video->CloseAPI();
    avcodec_free_context(&context);
    screen->destroyWindow(window);
    XCloseDisplay(display);
}

}  // namespace

BENCHMARK(MotionBurst)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
