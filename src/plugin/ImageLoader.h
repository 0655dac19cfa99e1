#pragma once
#include <functional>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/shared_ptr.hpp>

#include "BaseHTTPCamera.h"
#include "IPlayer.h"
#include "RetryBackOff.h"
#include "SessionCommands.h"
#include "ThreadControl.h"
#include "WindowBuffer.h"
#include "WorkerThread.h"

// The plug-in's loader thread, "imageLoader". In turns it connects the camera
// session to the plug-in's two stream buffers, seeks it to the plug-in's
// position, plays it and runs its blocking frame fetch, until it is stopped or
// the session ends on request (10005). A turn whose fetch delivered data (a
// camera's single picture) is followed at once, at most kDeliveredTurnMs
// apart; every other turn lasts at least kTurnMs. A session that finds no
// connection is reported to the page every other turn; the eleventh failed
// connect in a row records 10009, and the turns go on. A session that tells of
// quick failures in a row (RetryBackOff) is asked again after longer pauses.
//
// Threads: start and stop on the browser's thread, under the plug-in's
// loader-stop lock; the turns on the loader thread. The loader thread reaches
// the plug-in only through the functions its body gives run, between its
// blocking steps, and holds its control by shared pointer: it never keeps
// the plug-in object alive, and may outlive it.
class ImageLoader {
public:
    // Nominal: the shortest turn, in milliseconds (scaled by ZOR::Timing);
    // no failure spins or hammers the camera.
    static constexpr long kTurnMs = 1000;
    // Nominal: the shortest turn after a fetch that delivered data, in
    // milliseconds: a camera that answers each request for a picture at once
    // is asked at most 50 times a second.
    static constexpr long kDeliveredTurnMs = 20;
    // Failed connects in a row that record nothing; the next one records
    // 10009 and the count starts over.
    static constexpr int kConnectCountdown = 10;

    // What the plug-in lends one turn: copies, so that the plug-in object is
    // never held while the session blocks.
    struct Turn {
        CameraSessionPtr session;
        boost::shared_ptr<WindowBuffer> video;
        boost::shared_ptr<WindowBuffer> audio;
        // Held for the turn: the buffers hand it the frames they cut.
        ZOR_Player::PlayerPtr player;
        boost::posix_time::ptime position;
    };
    // Loader thread: fills a turn; false once the plug-in is gone (the
    // loader then ends).
    typedef std::function<bool(Turn&)> Lend;
    // Loader thread: tells the page that the session has no connection.
    typedef std::function<void()> NoConnection;
    // The loader thread's body.
    typedef WorkerThread::Body Body;

    // The turns, on the loader thread, until the control's stop request or
    // the outcome 10005; the outcome of each turn goes to the control.
    static void run(const Lend& lend, const NoConnection& noConnection, const boost::shared_ptr<ThreadControl>& control);

    ImageLoader() = default;
    ImageLoader(const ImageLoader&) = delete;
    ImageLoader& operator=(const ImageLoader&) = delete;

    // Starts a loader thread unless one runs; one that ended by itself is
    // joined first. The session commands are taken again, then prepare
    // readies the plug-in for the new loader and gives the thread's body. A
    // failure is logged, and no loader runs.
    void start(SessionCommands& commands, const std::function<Body()>& prepare);
    // Stops a loader that was started: its stop request, the end of the
    // session commands (the session's stop is the last thing the server
    // hears), then the session's stop, issued again while the thread is
    // joined within WorkerThread::kStopBudgetMs. Without wait, a thread that
    // does not end within WorkerThread::kReleaseGraceMs (a session closing
    // on the network) is released: the next loader joins it before its
    // first turn, and a stop with wait joins it. True when no loader thread
    // is left.
    bool stop(const CameraSessionPtr& session, SessionCommands& commands, bool wait = true);

    // The loader thread runs.
    bool running() const { return thread_.control()->running; }
    // A loader thread was started and not yet joined (it may have ended by itself).
    bool started() const { return thread_.started(); }
    // The outcome of the last turn.
    int outcome() const { return thread_.control()->outcome; }

private:
    // The nominal length of the next turn, from what the session's last
    // connect and fetch came to.
    static long pace(const CameraSessionPtr& session, RetryBackOff& backOff);

    WorkerThread thread_;
};
