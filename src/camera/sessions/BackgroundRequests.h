#pragma once
#include <functional>

#include <log4cplus/logger.h>

// Requests that outlive the operation that asked for them: a session's stop
// request, and an open request that a stop cut short, with the stop of the
// server session that open made. Each runs on a thread of its own, so neither
// the page nor the loader waits on the network for them, and each ends within
// its own time-outs. The plug-in waits for them (bounded) before it unloads,
// so none is lost when the process ends.
//
// Any thread may call; the work must own everything it uses (it may run on
// after the session that asked for it is gone).
class BackgroundRequests {
public:
    // Runs work on a new thread; an exception from it is logged. False when no
    // thread could be started (work is then not run).
    static bool run(const char* what, std::function<void()> work);
    // Waits until none runs, or the nominal limit in milliseconds (scaled by
    // ZOR::Timing) passed; true when none runs.
    static bool waitIdle(long nominalMs);
    // How many run now.
    static int running();

private:
    static log4cplus::Logger logger();
};
