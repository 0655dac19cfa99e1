#pragma once
#include <boost/shared_ptr.hpp>
#include <boost/thread/mutex.hpp>

#include "Codes.h"

namespace ZOR {

// Stop state shared by a session, its client and the RTSP sink.
class StopSignal {
public:
    StopSignal();
    void Reset();          // running
    void Stop();           // stop requested
    void setState(int state);
    // Sets state only while the signal runs, in one step (a stop that comes
    // meanwhile is never overwritten); true when it did.
    bool setIfRunning(int state);
    bool isRunning() const;
    int getState() const;

private:
    mutable boost::mutex mutex_;
    int state_;
};

typedef boost::shared_ptr<StopSignal> StopSignalPtr;

}  // namespace ZOR
