#include "WorkerThread.h"

#include <boost/make_shared.hpp>

#include "FrameworkLog.h"
#include "ThreadName.h"
#include "Timing.h"

WorkerThread::WorkerThread() : control_(boost::make_shared<ThreadControl>()) {}

void WorkerThread::start(const char* name, const std::function<Body()>& prepare)
{
    join(nullptr);
    boost::shared_ptr<ThreadControl> control = boost::make_shared<ThreadControl>();
    control->countdown = control_->countdown.load();
    control->stop = false;
    control->running = true;
    control_ = control;
    const Body body = prepare();
    thread_.reset(new boost::thread([control, body] {
        struct Running {
            ThreadControl& control;
            ~Running() { control.running = false; }
        } running{*control};
        body(control);
    }));
    ZOR::ThreadName::set(*thread_, name);
}

bool WorkerThread::join(const std::function<void()>& retry)
{
    if (!thread_)
        return true;
    const std::unique_ptr<boost::thread> thread = std::move(thread_);
    if (thread->get_id() == boost::this_thread::get_id()) {
        thread->detach();
        return false;
    }
    ThreadControl::Clock::time_point deadline = ThreadControl::after(kStopBudgetMs);
    while (!thread->try_join_for(boost::chrono::milliseconds(ZOR::Timing::ms(kStopRetryMs)))) {
        if (ThreadControl::Clock::now() >= deadline) {
            FBLOG_ERROR("a worker thread did not stop in time; it is left to finish by itself");
            thread->detach();
            return false;
        }
        if (retry)
            retry();
    }
    return true;
}
