/*
 * Implements the stop generation. Every call takes the one mutex, either through a Held or through
 * a scoped lock. A stop increments the stop counter, and snapshots compare against that counter.
 * The in-flight list, together with the condition variable, lets a stop abort requests and then
 * wait for them to end. Finish and perform keep that list in step by discharging on every way out.
 */
#include "StopGeneration.h"

#include <algorithm>

#include <boost/chrono.hpp>

#include "Timing.h"

namespace {

// Turns a nominal delay into a fixed steady-clock deadline, so a wait that wakes spuriously or
// many times still ends at the same moment.
boost::chrono::steady_clock::time_point after(long nominal)
{
    return boost::chrono::steady_clock::now() + boost::chrono::milliseconds(ZOR::Timing::ms(nominal));
}

}  // namespace

// The lock is taken here and released when the Held ends, so its accessors read and write the
// generation's fields without locking again.
StopGeneration::Held::Held(StopGeneration& generation) : generation_(generation), lock_(generation.mutex_) {}

int StopGeneration::Held::state() const
{
    return generation_.state_;
}

void StopGeneration::Held::setState(int state)
{
    generation_.state_ = state;
}

const std::string& StopGeneration::Held::id() const
{
    return generation_.id_;
}

void StopGeneration::Held::setId(const std::string& id)
{
    generation_.id_ = id;
}

StopGeneration::Snapshot StopGeneration::Held::snapshot() const
{
    return Snapshot{generation_.state_, generation_.stops_, generation_.id_};
}

bool StopGeneration::Held::stoppedSince(const Snapshot& from) const
{
    // Only the stop count is compared, not the state, so a later setState back to an active state
    // still counts as stopped for older snapshots.
    return generation_.stops_ != from.stops;
}

void StopGeneration::Held::enlist(const ZOR::CurlClientPtr& client)
{
    generation_.inFlight_.push_back(client);
}

void StopGeneration::Held::stop()
{
    generation_.state_ = SESSION_STOPPED;
    // The counter, not the state alone, is what lets an operation that began before this stop
    // notice it, even after someone sets the state again.
    ++generation_.stops_;
    // setAbort only raises each client's flag; each transfer ends on its own thread once it
    // notices the flag.
    for (const ZOR::CurlClientPtr& client : generation_.inFlight_)
        client->setAbort();
    generation_.wake_.notify_all();
}

void StopGeneration::Held::drain(long nominal)
{
    const auto deadline = after(nominal);
    // Waiting releases lock_, and each discharge notifies, so the list is checked again after
    // every request that ends. A timeout returns with requests possibly still in flight.
    while (!generation_.inFlight_.empty())
        if (generation_.wake_.wait_until(lock_, deadline) == boost::cv_status::timeout)
            return;
}

StopGeneration::Finish::~Finish()
{
    if (!client)
        return;
    try {
        // stop may block while a worker thread is joined; the try keeps any throw out of the
        // destructor.
        client->stop();
        // A transfer that outlived the stop writes into the store no more.
        client->setStore(BufferPtr());
    } catch (...) {
    }
    // Discharge runs even when stop threw, so a draining stop is not left waiting on this client.
    generation_.discharge(client);
}

StopGeneration::Snapshot StopGeneration::snapshot()
{
    return Held(*this).snapshot();
}

int StopGeneration::state()
{
    return Held(*this).state();
}

void StopGeneration::setState(int state)
{
    Held(*this).setState(state);
}

std::string StopGeneration::id()
{
    return Held(*this).id();
}

bool StopGeneration::settle(const Snapshot& from, int state)
{
    Held held(*this);
    // A session that is already stopped stays stopped even for a snapshot taken after that stop,
    // so a late reply cannot revive it.
    if (held.stoppedSince(from) || state_ == SESSION_STOPPED)
        return false;
    state_ = state;
    return true;
}

int StopGeneration::stateSince(const Snapshot& from)
{
    Held held(*this);
    return held.stoppedSince(from) ? SESSION_STOPPED : state_;
}

bool StopGeneration::enlist(const ZOR::CurlClientPtr& client, const Snapshot& from)
{
    Held held(*this);
    if (held.stoppedSince(from))
        return false;
    held.enlist(client);
    return true;
}

void StopGeneration::discharge(const ZOR::CurlClientPtr& client)
{
    boost::mutex::scoped_lock lock(mutex_);
    // Removes every copy of the client. Discharging a client that was never enlisted changes
    // nothing but still wakes the waiters.
    inFlight_.erase(std::remove(inFlight_.begin(), inFlight_.end(), client), inFlight_.end());
    wake_.notify_all();
}

int StopGeneration::perform(const ZOR::CurlClientPtr& client, const Snapshot& from, const ZOR::StopSignalPtr& signal)
{
    if (!enlist(client, from))
        return CURLE_ABORTED_BY_CALLBACK;
    // The guard discharges on every way out of client->perform, a throw included.
    struct Discharge {
        StopGeneration* generation;
        const ZOR::CurlClientPtr& client;
        ~Discharge() { generation->discharge(client); }
    } discharge{this, client};
    // The lock is not held during the request, so a stop can take it and abort this request while
    // it runs.
    return client->perform(signal);
}

void StopGeneration::rest(long nominal, const Snapshot& from)
{
    boost::unique_lock<boost::mutex> lock(mutex_);
    const auto deadline = after(nominal);
    // Compares the counter directly, so a stop that came between the snapshot and this call makes
    // the rest return at once.
    while (stops_ == from.stops)
        if (wake_.wait_until(lock, deadline) == boost::cv_status::timeout)
            return;
}
