#pragma once
#include <functional>

#include <boost/shared_ptr.hpp>

#include "ThreadControl.h"
#include "WorkerThread.h"

// The plug-in's progress thread, "ProgressThread", in archive playback: it
// ticks every (1000 / speed) / kTicks milliseconds and reports the playback
// position and the buffered range to the page on every (kTicks + 1)th tick,
// about every 1.05 s at speed 1. The count of ticks carries over when the
// thread is stopped and started again.
//
// Threads: start and stop on the browser's thread, under the plug-in's
// progress lock; ticks and reports on the progress thread, which reaches the
// plug-in only through the functions its body gives run and never keeps it
// alive.
class ProgressReporter {
public:
    // Ticks between two reports, less one.
    static constexpr int kTicks = 20;
    // Speeds outside this range pace like the nearest end of it.
    static constexpr int kSlowest = 1;
    static constexpr int kFastest = 50;

    // Progress thread: the plug-in's playing speed; false once the plug-in is
    // gone (the thread then ends).
    typedef std::function<bool(int& speed)> Speed;
    // Progress thread: reports to the page; false once the plug-in is gone.
    typedef std::function<bool()> Report;
    // The progress thread's body.
    typedef WorkerThread::Body Body;

    // Nominal milliseconds of one tick at a speed: 50 at speed 1 (and below),
    // 25 at 2, 12 at 4, 1 from 32 up.
    static long tickMs(int speed);
    // The ticks, on the progress thread, until the control's stop request; a
    // failed report is logged and the ticks go on.
    static void run(const Speed& speed, const Report& report, const boost::shared_ptr<ThreadControl>& control);

    ProgressReporter();
    ProgressReporter(const ProgressReporter&) = delete;
    ProgressReporter& operator=(const ProgressReporter&) = delete;

    // Starts the progress thread unless it runs; body gives the thread's
    // body. A failure is logged, and no thread runs.
    void start(const std::function<Body()>& body);
    // Stops the progress thread and joins it within WorkerThread::kStopBudgetMs.
    void stop();
    // Started, and not asked to stop since.
    bool running() const { return !thread_.control()->stop; }

private:
    WorkerThread thread_;
};
