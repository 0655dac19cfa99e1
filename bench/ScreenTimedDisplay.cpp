/*
 * Times each picture as the screen shows it: show runs DisplayImage on the object's DisplayThread,
 * then polls the window's number grid until it reads the picture's number or kShowLimit passes.
 * Only measured pictures add wall time and process CPU time, and the first failure latches
 * failed_, after which later shows return at once. Without configure, show's result stays -1 and
 * counts as a failure.
 */
#include "ScreenTimedDisplay.h"

#include <time.h>

#include <thread>

#include <benchmark/benchmark.h>

#include "AllocationCounter.h"
#include "BenchScreen.h"

namespace {

constexpr auto kPollPause = std::chrono::microseconds(50);  // between two reads of the window

// The CPU time of the whole process so far, the GL drivers' threads included.
std::chrono::nanoseconds processCpu()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

}  // namespace

ScreenTimedDisplay::ScreenTimedDisplay(BenchScreen& screen, unsigned long window, double shownScale)
    : screen_(screen),
      window_(window),
      shownGridWidth_(static_cast<int>(kGridWidth * shownScale)),
      shownGridHeight_(static_cast<int>(kGridHeight * shownScale))
{
}

ScreenTimedDisplay::~ScreenTimedDisplay()
{
    // The back-end is closed and the member's reference dropped on thread_, the thread that made
    // it in configure.
    thread_.run([this] {
        if (video_) {
            video_->CloseAPI();
            video_.reset();
        }
    });
}

void ScreenTimedDisplay::show(const boost::shared_ptr<ZOR::CAVFrame>& picture, int number, bool measured,
                              std::uint64_t* allocations)
{
    if (failed_)
        return;
    const Clock::time_point start = Clock::now();
    const std::chrono::nanoseconds startCpu = processCpu();
    int result = -1;
    thread_.run([&] {
        if (!video_)
            return;
        // The allocation count brackets DisplayImage alone, on the thread that calls it.
        if (allocations)
            AllocationCounter::start();
        result = video_->DisplayImage(picture);
        if (allocations)
            *allocations += AllocationCounter::stop();
    });
    // A non-zero DisplayImage result skips the wait, so a failed draw costs no polling.
    failed_ = result != 0 || !waitShown(number);
    if (measured) {
        time_ += Clock::now() - start;
        cpu_ += processCpu() - startCpu;
    }
}

bool ScreenTimedDisplay::waitShown(int number)
{
    const Clock::time_point limit = Clock::now() + kShowLimit;
    for (;;) {
        if (screen_.shownNumber(window_, shownGridWidth_, shownGridHeight_) == number)
            return true;
        // The limit is checked after each read, so the screen is read at least once even when the
        // limit has already passed.
        if (Clock::now() >= limit)
            return false;
        std::this_thread::sleep_for(kPollPause);
    }
}

ScreenTimedDisplay::Figures ScreenTimedDisplay::figures() const
{
    Figures f;
    f.seconds = std::chrono::duration<double>(time_).count();
    f.cpuSeconds = std::chrono::duration<double>(cpu_).count();
    f.failed = failed_;
    return f;
}

std::int64_t ScreenTimedDisplay::takeTurns(benchmark::State& state, ScreenTimedDisplay& measured,
                                           ScreenTimedDisplay& peer,
                                           const std::vector<boost::shared_ptr<ZOR::CAVFrame>>& pictures, int warmUp,
                                           std::uint64_t& allocations)
{
    const int count = static_cast<int>(pictures.size());
    for (int i = 0; i < warmUp; ++i) {
        // Numbers run from 1 to count: with three pictures, i = 4 draws pictures[1], which shows
        // the number 2.
        measured.show(pictures[i % count], i % count + 1, false);
        peer.show(pictures[i % count], i % count + 1, false);
    }
    std::int64_t drawn = 0;
    for (auto _ : state) {
        const int k = static_cast<int>(drawn % count);
        measured.show(pictures[k], k + 1, true, &allocations);
        peer.show(pictures[k], k + 1, true);
        ++drawn;
        // The pair that failed is already counted in drawn.
        if (measured.failed_ || peer.failed_)
            break;
    }
    return drawn;
}
