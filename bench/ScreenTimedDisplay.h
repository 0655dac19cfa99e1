#pragma once
#include <chrono>
#include <cstdint>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "CAVFrame.h"
#include "DisplayThread.h"
#include "IVideoAPI.h"

class BenchScreen;

namespace benchmark {
class State;
}

// A display back-end timed as a user sees it: driven by a thread of its own
// (DisplayThread), each picture's time runs from its DisplayImage call until
// the screen shows the picture's number (TimeCodedRecording's grid, drawn by
// BenchPicture) in the back-end's window. Benchmarks let two of them take
// turns picture by picture, so that both see the same load.
//
// Called from the benchmark's thread only.
class ScreenTimedDisplay {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kShowLimit{5};  // for a picture to reach the screen
    // The number's grid in the pictures' top-left corner: 32-pixel blocks,
    // read back in one small request.
    static constexpr int kGridWidth = 192;
    static constexpr int kGridHeight = 96;

    // shownScale: the window's size over the picture's, by which the grid
    // is shown smaller or larger.
    ScreenTimedDisplay(BenchScreen& screen, unsigned long window, double shownScale = 1.0);
    // Closes the back-end on its thread, when there is one.
    ~ScreenTimedDisplay();
    ScreenTimedDisplay(const ScreenTimedDisplay&) = delete;
    ScreenTimedDisplay& operator=(const ScreenTimedDisplay&) = delete;

    // Makes the back-end on the thread with make (a ZOR_Player::VideoPtr
    // (void) function), then InitAPI and ConfigAPI there; ConfigAPI's result.
    template <class Make>
    int configure(Make make, ZOR_Player::tagRECT area, AVCodecContext* context)
    {
        int result = -1;
        thread_.run([&] {
            video_ = make();
            video_->InitAPI(window_);
            result = video_->ConfigAPI(area, context, nullptr);
        });
        return result;
    }

    // Draws the picture, which shows number, and waits for it on the screen;
    // when measured, its time and the process's CPU time meanwhile are added
    // up, and the heap allocations DisplayImage made to allocations when given.
    // Nothing after a failure.
    void show(const boost::shared_ptr<ZOR::CAVFrame>& picture, int number, bool measured,
              std::uint64_t* allocations = nullptr);

    // What was measured: added up over the measured pictures; failed when a
    // picture failed to draw or did not reach the screen in time.
    struct Figures {
        double seconds = 0;
        double cpuSeconds = 0;
        bool failed = false;
    };
    Figures figures() const;

    // The measured back-end and its peer draw the pictures in turn (picture i
    // shows number i + 1): warmUp of each unmeasured, then one of each per
    // iteration of state, until either fails. The heap allocations of the
    // measured one's DisplayImage are added to allocations. Answers how many
    // pictures each drew measured.
    static std::int64_t takeTurns(benchmark::State& state, ScreenTimedDisplay& measured, ScreenTimedDisplay& peer,
                                  const std::vector<boost::shared_ptr<ZOR::CAVFrame>>& pictures, int warmUp,
                                  std::uint64_t& allocations);

private:
    bool waitShown(int number);

    BenchScreen& screen_;
    unsigned long window_;
    int shownGridWidth_;
    int shownGridHeight_;
    DisplayThread thread_;
    ZOR_Player::VideoPtr video_;  // used on thread_ only
    Clock::duration time_{};
    std::chrono::nanoseconds cpu_{};
    bool failed_ = false;
};
