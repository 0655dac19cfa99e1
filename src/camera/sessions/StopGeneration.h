#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>

#include "CCurlClient.h"
#include "CameraSessionState.h"
#include "StopSignal.h"

// Keeps a camera session's stop from being undone. The session's command
// state and its server session id live here under one lock, with the number of
// stops so far. Every operation of the session takes a snapshot when it
// begins; what it does afterwards (settle a new state, send a request, sleep)
// counts only while no stop came since. A stop aborts every request in flight
// that was enlisted here and wakes every rest, and it can wait, bounded, for
// the aborted requests to end, so that the session's stop request is the last
// the server hears of it.
//
// Any thread may call. The lock is the session's state lock: a session keeps
// the fields that go with its state (its buffer, an open under way) under it
// too, through a Held. It is held for short steps only, never across a
// request; a drain releases it while it waits.
class StopGeneration {
public:
    // What an operation read under the lock when it began.
    struct Snapshot {
        int state = SESSION_IDLE;
        std::uint64_t stops = 0;
        std::string id;
    };

    // The lock, held for a step of several reads and writes.
    class Held {
    public:
        explicit Held(StopGeneration& generation);
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;

        int state() const;
        void setState(int state);
        const std::string& id() const;
        void setId(const std::string& id);
        Snapshot snapshot() const;
        // True when a stop came after the snapshot was taken.
        bool stoppedSince(const Snapshot& from) const;
        // Adds a request in flight; the caller found no stop since its
        // snapshot under this same hold.
        void enlist(const ZOR::CurlClientPtr& client);
        // The stop: the state to stopped, every request in flight aborted,
        // every rest woken; no operation that began before it settles a state.
        void stop();
        // Waits until no request is in flight, or a nominal time in
        // milliseconds (scaled by ZOR::Timing) passed; the lock is released
        // while it waits.
        void drain(long nominal);

    private:
        StopGeneration& generation_;
        boost::unique_lock<boost::mutex> lock_;
    };

    // Ends a pull's transfer on every way out of the pull: the client is
    // stopped, writes into no store any more and is no longer in flight.
    class Finish {
    public:
        explicit Finish(StopGeneration& generation) : generation_(generation) {}
        ~Finish();
        Finish(const Finish&) = delete;
        Finish& operator=(const Finish&) = delete;

        // The transfer to end; none yet when null.
        ZOR::CurlClientPtr client;

    private:
        StopGeneration& generation_;
    };

    StopGeneration() = default;
    StopGeneration(const StopGeneration&) = delete;
    StopGeneration& operator=(const StopGeneration&) = delete;

    // Each of these takes the lock by itself.
    Snapshot snapshot();
    int state();
    void setState(int state);
    std::string id();
    // Sets the state unless a stop came after the snapshot or the session is
    // stopped; true when set.
    bool settle(const Snapshot& from, int state);
    // The command state, or stopped when a stop came after the snapshot.
    int stateSince(const Snapshot& from);
    // Adds a request in flight; false when a stop came after the snapshot
    // (the request is then not added).
    bool enlist(const ZOR::CurlClientPtr& client, const Snapshot& from);
    // A request in flight ended; wakes a draining stop.
    void discharge(const ZOR::CurlClientPtr& client);
    // Performs the client's request on the calling thread as one in flight,
    // so a stop aborts it; answers libcurl's code (CURLE_ABORTED_BY_CALLBACK,
    // with nothing sent, when a stop came after the snapshot).
    int perform(const ZOR::CurlClientPtr& client, const Snapshot& from, const ZOR::StopSignalPtr& signal);
    // Sleeps up to a nominal time in milliseconds (scaled by ZOR::Timing),
    // waking early when a stop comes.
    void rest(long nominal, const Snapshot& from);

private:
    boost::mutex mutex_;
    // Wakes the rests and a draining stop.
    boost::condition_variable wake_;
    int state_ = SESSION_IDLE;
    std::string id_;
    std::uint64_t stops_ = 0;
    std::vector<ZOR::CurlClientPtr> inFlight_;
};
