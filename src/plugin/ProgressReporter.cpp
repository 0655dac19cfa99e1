/*
 * Runs the progress thread's tick loop and starts and stops the WorkerThread that hosts it.
 */
#include "ProgressReporter.h"

#include <algorithm>

#include "FrameworkLog.h"

ProgressReporter::ProgressReporter()
{
    thread_.control()->countdown = kTicks;
}

long ProgressReporter::tickMs(int speed)
{
    // The speed is clamped first, so speed 0 paces like speed 1: 1000/1/20 = 50 ms. Speed 3 gives
    // 333/20 = 16 ms with integer division.
    return (1000 / std::clamp(speed, kSlowest, kFastest)) / kTicks;
}

void ProgressReporter::start(const std::function<Body()>& body)
{
    if (!thread_.control()->stop)
        return;
    try {
        thread_.start("ProgressThread", body);
    } catch (const std::exception& e) {
        // Both flags are reset so running() reports false after a failed start.
        thread_.control()->stop = true;
        thread_.control()->running = false;
        FBLOG_ERROR("the progress thread could not be started: " << e.what());
    }
}

void ProgressReporter::stop()
{
    thread_.control()->requestStop();
    thread_.join(nullptr);
}

void ProgressReporter::run(const Speed& speed, const Report& report, const boost::shared_ptr<ThreadControl>& control)
{
    while (!control->stop) {
        int now = 1;
        if (!speed(now))
            return;
        if (control->waitUntil(ThreadControl::after(tickMs(now))))
            return;
        // Counts down from 20 to -1 before reporting, so a report comes on every 21st tick.
        if (--control->countdown >= 0)
            continue;
        control->countdown = kTicks;
        try {
            if (!report())
                return;
        } catch (const std::exception& e) {
            FBLOG_WARN("the progress report failed: " << e.what());
        } catch (...) {
            FBLOG_WARN("the progress report failed");
        }
    }
}
