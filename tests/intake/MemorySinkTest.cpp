// The RTSP frame sink on its own: whole units or none, a failing consumer
// contained, and the no-data watchdog that never overwrites a stop.
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "ByteTarget.h"
#include "MemorySink.h"
#include "Poll.h"
#include "Timing.h"

using ZOR::MemorySink;
using ZOR::MemorySinkPtr;
using ZOR::StopSignal;
using ZOR::StopSignalPtr;

namespace {

StopSignalPtr running()
{
    StopSignalPtr signal(new StopSignal());
    signal->Reset();
    return signal;
}

// Scales the watchdog down for one test.
class ScaledTime {
public:
    explicit ScaledTime(double scale) { ZOR::Timing::set(scale); }
    ~ScaledTime() { ZOR::Timing::set(1.0); }
};

}  // namespace

// A unit over the limit is dropped whole, never cut; a consumer that throws
// loses that unit only; no consumer drops everything quietly.
TEST(MemorySink, WholeUnitsAndContainedConsumerFailures)
{
    boost::shared_ptr<ByteTarget> target(new ByteTarget());
    MemorySinkPtr sink = MemorySink::createNew(target, TimeRange(), running(), 8);
    const std::string exact(8, 'a');
    EXPECT_TRUE(sink->deliver(exact.data(), 8, timeval{}));
    EXPECT_FALSE(sink->deliver("123456789", 9, timeval{}));
    EXPECT_EQ(target->bytes(), exact);
    EXPECT_EQ(sink->dropped(), 1);

    target->setThrowing(true);
    EXPECT_FALSE(sink->deliver("b", 1, timeval{}));
    target->setThrowing(false);
    EXPECT_TRUE(sink->deliver("c", 1, timeval{}));
    EXPECT_EQ(target->bytes(), exact + "c");
    EXPECT_EQ(sink->failed(), 1);

    MemorySinkPtr nowhere = MemorySink::createNew(BufferPtr(), TimeRange(), running(), 8);
    EXPECT_FALSE(nowhere->deliver("d", 1, timeval{}));
    nowhere->stopPlaying();
    sink->stopPlaying();
}

// Units keep the watchdog quiet; silence ends the session with 30001 after
// the (scaled) time-out; a stop that came first is kept; stopping a sink
// with a watchdog ends a running session with 30001, one without (audio)
// leaves it running.
TEST(MemorySink, WatchdogEndsSilenceAndKeepsAStop)
{
    ScaledTime scaled(0.02);
    const long timeout = ZOR::Timing::ms(MemorySink::kNoDataTimeout);  // 400 ms
    {
        StopSignalPtr signal = running();
        MemorySinkPtr sink = MemorySink::createNew(BufferPtr(), TimeRange(), signal, 8);
        sink->startWatchdog();
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(3 * timeout);
        auto silent = std::chrono::steady_clock::now();
        while (silent < until) {
            sink->deliver("x", 1, timeval{});
            silent = std::chrono::steady_clock::now();
            std::this_thread::sleep_for(std::chrono::milliseconds(timeout / 4));
        }
        EXPECT_TRUE(signal->isRunning());
        ASSERT_TRUE(Poll::until([&] { return !signal->isRunning(); }, 30));
        EXPECT_GE(std::chrono::steady_clock::now() - silent,
                  std::chrono::milliseconds(timeout - ZOR::Timing::ms(ZOR::Watchdog::kTick)));
        EXPECT_EQ(signal->getState(), STOP_NO_DATA);
        sink->stopPlaying();
        EXPECT_EQ(signal->getState(), STOP_NO_DATA);
    }
    {
        StopSignalPtr signal = running();
        MemorySinkPtr sink = MemorySink::createNew(BufferPtr(), TimeRange(), signal, 8);
        sink->startWatchdog();
        signal->Stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(2 * timeout));
        sink->stopPlaying();
        EXPECT_EQ(signal->getState(), STOP_REQUESTED);
    }
    {
        StopSignalPtr signal = running();
        MemorySinkPtr video = MemorySink::createNew(BufferPtr(), TimeRange(), signal, 8);
        MemorySinkPtr audio = MemorySink::createNew(BufferPtr(), TimeRange(), signal, 8);
        video->startWatchdog();
        audio->stopPlaying();
        EXPECT_TRUE(signal->isRunning());
        video->stopPlaying();
        EXPECT_EQ(signal->getState(), STOP_NO_DATA);
    }
}
