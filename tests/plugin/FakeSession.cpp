/*
 * A scripted camera session in which each overridden step logs its name and then runs its hook or
 * a default answer. The log, the stopped flag and the connect times share mutex_. Every change is
 * broadcast on changed_, which wakes waitFor and waitStopped. With no onFrames hook, GetFrames
 * blocks until Stop sets the flag and then answers 10010.
 */
#include "FakeSession.h"

#include <algorithm>

void FakeSession::note(const std::string& name)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        log_.push_back(name);
        // The time is taken under the lock, so connectTimes lines up with the connect entries in
        // the log.
        if (name == "connect")
            connectTimes.push_back(std::chrono::steady_clock::now());
    }
    // Called after the lock is released, and on every entry, so a waitFor on any name wakes up and
    // checks again.
    changed_.notify_all();
}

bool FakeSession::ConnectBuffers(boost::shared_ptr<IAbstractBuffer>, boost::shared_ptr<IAbstractBuffer>)
{
    note("connect");
    return onConnect ? onConnect(*this) : true;
}

bool FakeSession::Connect(boost::shared_ptr<IAbstractBuffer>)
{
    // Not logged, so a log holds only ConnectBuffers as "connect".
    return true;
}

void FakeSession::Seek(boost::posix_time::ptime position)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lastSeek = position;
    }
    note("seek");
}

int FakeSession::GetState()
{
    note("state");
    return onState ? onState(*this) : 2;
}

void FakeSession::Play()
{
    note("play");
    if (onPlay)
        onPlay(*this);
}

void FakeSession::Pause()
{
    note("pause");
    if (onPause)
        onPause(*this);
}

int FakeSession::Stop()
{
    // The base stop runs before the flag is raised. The answer is -1 whatever happens.
    BaseHTTPCamera::Stop();
    ++stops;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
    }
    changed_.notify_all();
    return -1;
}

int FakeSession::GetFrames()
{
    note("frames");
    // mostInFrames is the highest number of overlapping fetches. If two fetches overlap, the
    // second sees now = 2 and raises it from 1 to 2. A failed compare_exchange_weak reloads most,
    // and the loop ends once now <= most.
    int now = ++inFrames;
    int most = mostInFrames.load();
    while (now > most && !mostInFrames.compare_exchange_weak(most, now)) {
    }
    // The destructor lowers inFrames on every exit, including a hook that throws.
    struct Leave {
        std::atomic<int>& n;
        ~Leave() { --n; }
    } leave{inFrames};
    if (onFrames)
        return onFrames(*this);
    // The wait's result is ignored, so the answer is 10010 even if the 30 s limit runs out.
    waitStopped();
    return 10010;
}

bool FakeSession::waitStopped(std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // Because of the predicate, a Stop made before the wait still counts. The answer is false only
    // on time-out.
    return changed_.wait_for(lock, limit, [this] { return stopped_; });
}

void FakeSession::clearStopped()
{
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = false;
}

bool FakeSession::waitFor(const std::string& name, int wanted, std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
        // Counts every entry since the session began, not only those made after this call.
        return std::count(log_.begin(), log_.end(), name) >= wanted;
    });
}

int FakeSession::count(const std::string& name)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(std::count(log_.begin(), log_.end(), name));
}

std::vector<std::string> FakeSession::log()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
}
