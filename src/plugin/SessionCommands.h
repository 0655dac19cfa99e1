#pragma once
#include <memory>

#include <boost/thread/thread.hpp>
#include <log4cplus/logger.h>

#include "BaseHTTPCamera.h"

// Pauses and resumes the camera session for the player. The player asks from
// threads that hold its own locks (the run thread, the frame sink inside the
// loader's transfer); the requests go to the archive server from this worker
// instead, so no player thread ever waits on the network. Only the latest
// request counts: pause then play is play.
class SessionCommands {
public:
    enum Command { NONE, PAUSE, PLAY };

    SessionCommands();
    ~SessionCommands();
    SessionCommands(const SessionCommands&) = delete;
    SessionCommands& operator=(const SessionCommands&) = delete;

    // Any thread; never blocks on the session.
    void request(const CameraSessionPtr& session, Command command);
    // Drops what is pending and refuses what follows until open(); never
    // waits. A request under way is the session's to end: its stop aborts it
    // and goes to the server after it.
    void cancel();
    // Takes requests again (the loader starts on a session).
    void open();
    // True when nothing is pending or under way (for tests).
    bool idle();

private:
    struct Shared;
    static void run(std::shared_ptr<Shared> shared);

    std::shared_ptr<Shared> shared_;
    boost::thread thread_;
};
