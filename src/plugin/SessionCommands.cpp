/*
 * Runs a camera session's Play and Pause on one worker thread, started by the first request, so
 * the caller never waits for them. Callers and the worker share one mutex-guarded state. A request
 * overwrites any command not yet taken, so only the latest one runs. The worker holds its own
 * shared_ptr to that state, so it can outlive this object after a detach. cancel drops what is
 * pending and refuses requests until open is called.
 */
#include "SessionCommands.h"

#include <boost/chrono.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <log4cplus/loggingmacros.h>

#include "ThreadName.h"
#include "Timing.h"

namespace {

constexpr long kIdleWaitMs = 1000;     // the worker's longest sleep without a request
constexpr long kFinishBudgetMs = 5000; // how long the destructor waits for a request under way

}  // namespace

struct SessionCommands::Shared {
    boost::mutex mutex;
    boost::condition_variable changed;
    CameraSessionPtr session;
    Command pending = NONE;
    bool busy = false;
    bool stop = false;
    bool closed = false;
    log4cplus::Logger logger = log4cplus::Logger::getInstance("SessionCommands");
};

SessionCommands::SessionCommands() : shared_(std::make_shared<Shared>()) {}

SessionCommands::~SessionCommands()
{
    bool started = false;
    {
        boost::lock_guard<boost::mutex> lock(shared_->mutex);
        // Clearing pending and the session under the lock keeps the worker from taking a new
        // command once it sees stop.
        shared_->stop = true;
        shared_->pending = NONE;
        shared_->session.reset();
        started = thread_.joinable();
    }
    shared_->changed.notify_all();
    if (!started)
        return;
    // A request under way ends within the session's own time-outs; the worker
    // holds nothing of ours but the shared state, so it may finish alone.
    if (thread_.get_id() == boost::this_thread::get_id()) {
        thread_.detach();
        return;
    }
    boost::unique_lock<boost::mutex> lock(shared_->mutex);
    bool quiet = shared_->changed.wait_for(lock, boost::chrono::milliseconds(ZOR::Timing::ms(kFinishBudgetMs)),
                                           [this] { return !shared_->busy; });
    lock.unlock();
    if (quiet)
        thread_.join();
    else
        thread_.detach();
}

void SessionCommands::request(const CameraSessionPtr& session, Command command)
{
    if (!session || command == NONE)
        return;
    {
        boost::lock_guard<boost::mutex> lock(shared_->mutex);
        // Requests are dropped while stopping, and after cancel until open is called.
        if (shared_->stop || shared_->closed)
            return;
        shared_->session = session;
        shared_->pending = command;
        // The worker starts with the first request.
        if (!thread_.joinable()) {
            try {
                thread_ = boost::thread(&SessionCommands::run, shared_);
            } catch (const std::exception& e) {
                // A worker that could not start leaves nothing pending, so idle still reports
                // true.
                shared_->pending = NONE;
                shared_->session.reset();
                LOG4CPLUS_ERROR(shared_->logger, "the session command thread could not be started: " << e.what());
            }
        }
    }
    shared_->changed.notify_all();
}

void SessionCommands::cancel()
{
    boost::lock_guard<boost::mutex> lock(shared_->mutex);
    shared_->closed = true;
    shared_->pending = NONE;
    shared_->session.reset();
}

void SessionCommands::open()
{
    boost::lock_guard<boost::mutex> lock(shared_->mutex);
    shared_->closed = false;
}

bool SessionCommands::idle()
{
    boost::lock_guard<boost::mutex> lock(shared_->mutex);
    return shared_->pending == NONE && !shared_->busy;
}

void SessionCommands::run(std::shared_ptr<Shared> shared)
{
    ZOR::ThreadName::setCurrent("SessionCommands");
    boost::unique_lock<boost::mutex> lock(shared->mutex);
    while (!shared->stop) {
        if (shared->pending == NONE) {
            // The timed wait rechecks stop at least every ZOR::Timing::ms(1000), even without a
            // notify.
            shared->changed.wait_for(lock, boost::chrono::milliseconds(ZOR::Timing::ms(kIdleWaitMs)));
            continue;
        }
        Command command = shared->pending;
        CameraSessionPtr session;
        // The session is moved out and busy is set before unlocking. idle therefore stays false
        // while the command runs, and a newer request can queue in the meantime.
        session.swap(shared->session);
        shared->pending = NONE;
        shared->busy = true;
        lock.unlock();
        try {
            if (command == PAUSE)
                session->Pause();
            else
                session->Play();
        } catch (const std::exception& e) {
            LOG4CPLUS_WARN(shared->logger, (command == PAUSE ? "pause" : "play") << " failed: " << e.what());
        } catch (...) {
            LOG4CPLUS_WARN(shared->logger, (command == PAUSE ? "pause" : "play") << " failed");
        }
        // The session is released before relocking, so its destruction never runs under the mutex.
        session.reset();
        lock.lock();
        shared->busy = false;
        // Wakes a destructor that is waiting for busy to drop.
        shared->changed.notify_all();
    }
}
