// Pictures per second through the OpenGL back-end at 1080p, counted on the
// screen: every picture carries its number (TimeCodedRecording's grid in its
// top-left corner), and its time runs from the DisplayImage call until the
// run's X server shows that number in the window. The SDL back-end draws the
// same pictures in the same run, measured the same way, the two taking turns
// picture by picture so that both see the same load and the same GL driver.
// Each back-end is driven by a thread of its own, as a player's display
// thread drives it, so that neither finds the other's GL context on its
// thread. Beside the rates, the process's CPU time per picture during each
// back-end's turns (the GL driver's threads included), which a loaded machine
// disturbs less than the rates, and the OpenGL back-end's heap allocations
// per picture after warm-up.
#include <time.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/make_shared.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

#include "AllocationCounter.h"
#include "BenchHost.h"
#include "BenchPicture.h"
#include "BenchScreen.h"
#include "VideoGLFW.h"
#include "VideoSDL.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kWarmUp = 10;   // pictures per back-end before measuring
constexpr int kNumbers = 4;   // distinct pictures drawn in turn, numbered 1 to kNumbers
// The number's grid: 32-pixel blocks, read back in one small request.
constexpr int kGridWidth = 192;
constexpr int kGridHeight = 96;
// The screen is 1280x1024: the OpenGL window at the top, the SDL window
// below it over the rest, so that each shows the same share of its picture.
constexpr int kSdlWindowTop = 512;
constexpr auto kShowLimit = std::chrono::seconds(5);        // for a picture to reach the screen
constexpr auto kJobLimit = std::chrono::seconds(30);        // for one call on a display thread
constexpr auto kPollPause = std::chrono::microseconds(50);  // between two reads of a window

// A thread that runs one call at a time for the benchmark's thread, as a
// player's display thread calls its back-end.
class DisplayThread {
public:
    DisplayThread() : thread_([this] { loop(); }) {}
    ~DisplayThread()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    DisplayThread(const DisplayThread&) = delete;
    DisplayThread& operator=(const DisplayThread&) = delete;

    // Runs job on the thread and waits for its end; false when it has not
    // ended within kJobLimit (no job is given after that).
    bool run(std::function<void()> job)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (stuck_)
            return false;
        job_ = std::move(job);
        ++asked_;
        wake_.notify_all();
        if (!done_.wait_for(lock, kJobLimit, [this] { return finished_ == asked_; }))
            stuck_ = true;
        return !stuck_;
    }

private:
    void loop()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait_for(lock, std::chrono::seconds(1), [this] { return stopping_ || finished_ != asked_; });
            if (finished_ != asked_) {
                std::function<void()> job = std::move(job_);
                lock.unlock();
                job();
                lock.lock();
                finished_ = asked_;
                done_.notify_all();
            } else if (stopping_) {
                return;
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::function<void()> job_;  // guarded by mutex_
    std::uint64_t asked_ = 0;    // guarded by mutex_
    std::uint64_t finished_ = 0; // guarded by mutex_
    bool stopping_ = false;      // guarded by mutex_
    bool stuck_ = false;         // guarded by mutex_
    std::thread thread_;
};

// Waits until the window shows the number; false when it does not within
// kShowLimit.
bool waitShown(BenchScreen& screen, unsigned long window, int number)
{
    const Clock::time_point limit = Clock::now() + kShowLimit;
    for (;;) {
        if (screen.shownNumber(window, kGridWidth, kGridHeight) == number)
            return true;
        if (Clock::now() >= limit)
            return false;
        std::this_thread::sleep_for(kPollPause);
    }
}

// The CPU time of the whole process so far.
std::chrono::nanoseconds processCpu()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// One back-end on its own thread and window.
struct Display {
    ZOR_Player::VideoPtr video;
    unsigned long window = 0;
    DisplayThread thread;
    Clock::duration time{};  // from the calls to their pictures on the screen, measured pictures only
    std::chrono::nanoseconds cpu{};  // the process's over the same spans
    bool failed = false;

    // Draws the picture and waits for it on the screen; adds the time when measured.
    void show(BenchScreen& screen, const boost::shared_ptr<ZOR::CAVFrame>& picture, int number, bool measured,
              std::uint64_t* allocations = nullptr)
    {
        if (failed)
            return;
        const Clock::time_point start = Clock::now();
        const std::chrono::nanoseconds startCpu = processCpu();
        int result = -1;
        const bool ran = thread.run([&] {
            if (allocations)
                AllocationCounter::start();
            result = video->DisplayImage(picture);
            if (allocations)
                *allocations += AllocationCounter::stop();
        });
        failed = !ran || result != 0 || !waitShown(screen, window, number);
        if (measured) {
            time += Clock::now() - start;
            cpu += processCpu() - startCpu;
        }
    }
};

double secondsOf(std::chrono::duration<double> d)
{
    return d.count();
}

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
        pictures.push_back(BenchPicture::make(kWidth, kHeight, format, n, kGridWidth, kGridHeight));
    AVCodecContext* context = BenchPicture::context(kWidth, kHeight, format);
    const ZOR_Player::tagRECT area = BenchPicture::area(kWidth, kHeight);

    Display gl, sdl;
    gl.window = screen->makeWindow(kWidth, kHeight);
    sdl.window = screen->makeWindow(kWidth, kHeight, 0, kSdlWindowTop);
    int glConfig = -1, sdlConfig = -1;
    gl.thread.run([&] {
        gl.video.reset(new ZOR_Player::VideoGLFW("bench"));
        gl.video->InitAPI(gl.window);
        glConfig = gl.video->ConfigAPI(area, context, nullptr);
    });
    sdl.thread.run([&] {
        sdl.video.reset(new ZOR_Player::VideoSDL(boost::make_shared<BenchHost>(), "bench"));
        sdl.video->InitAPI(sdl.window);
        sdlConfig = sdl.video->ConfigAPI(area, context, nullptr);
    });

    std::uint64_t allocations = 0;
    std::int64_t drawn = 0;
    if (glConfig >= 0 && sdlConfig >= 1) {
        for (int i = 0; i < kWarmUp; ++i) {
            gl.show(*screen, pictures[i % kNumbers], i % kNumbers + 1, false);
            sdl.show(*screen, pictures[i % kNumbers], i % kNumbers + 1, false);
        }
        for (auto _ : state) {
            const int k = static_cast<int>(drawn % kNumbers);
            gl.show(*screen, pictures[k], k + 1, true, &allocations);
            sdl.show(*screen, pictures[k], k + 1, true);
            ++drawn;
            if (gl.failed || sdl.failed)
                break;
        }
    }
    for (Display* d : {&gl, &sdl})
        d->thread.run([d] {
            if (d->video) {
                d->video->CloseAPI();
                d->video.reset();
            }
        });
    screen->destroyWindow(gl.window);
    screen->destroyWindow(sdl.window);
    avcodec_free_context(&context);

    if (glConfig < 0 || sdlConfig < 1) {
        state.SkipWithError("ConfigAPI failed");
        return;
    }
    if (gl.failed || sdl.failed) {
        state.SkipWithError(gl.failed ? "a picture did not reach the OpenGL window"
                                      : "a picture did not reach the SDL window");
        return;
    }
    const double glRate = static_cast<double>(drawn) / secondsOf(gl.time);
    const double sdlRate = static_cast<double>(drawn) / secondsOf(sdl.time);
    state.counters["gl_pictures_per_s"] = glRate;
    state.counters["sdl_pictures_per_s"] = sdlRate;
    state.counters["gl_vs_sdl"] = glRate / sdlRate;
    const double glCpu = secondsOf(gl.cpu) * 1000 / static_cast<double>(drawn);
    const double sdlCpu = secondsOf(sdl.cpu) * 1000 / static_cast<double>(drawn);
    state.counters["gl_cpu_ms_per_picture"] = glCpu;
    state.counters["sdl_cpu_ms_per_picture"] = sdlCpu;
    state.counters["gl_cpu_vs_sdl"] = glCpu / sdlCpu;
    state.counters["gl_allocs_per_picture"] = static_cast<double>(allocations) / static_cast<double>(drawn);
}

}  // namespace

BENCHMARK(GlfwDisplayImage1080p)
    ->Arg(AV_PIX_FMT_YUV420P)
    ->Arg(AV_PIX_FMT_YUVJ422P)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);
