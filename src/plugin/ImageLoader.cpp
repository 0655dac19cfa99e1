#include "ImageLoader.h"

#include <algorithm>

#include "CameraSessionState.h"
#include "Codes.h"
#include "FrameworkLog.h"
#include "Timing.h"

void ImageLoader::start(SessionCommands& commands, const std::function<Body()>& prepare)
{
    if (thread_.started() && thread_.control()->running)
        return;
    try {
        // A loader that ended by itself is collected first.
        thread_.start("imageLoader", [&commands, &prepare] {
            commands.open();
            return prepare();
        });
    } catch (const std::exception& e) {
        thread_.control()->running = false;
        FBLOG_ERROR("Start: the loader could not be started: " << e.what());
    }
}

bool ImageLoader::stop(const CameraSessionPtr& session, SessionCommands& commands, bool wait)
{
    const boost::shared_ptr<ThreadControl> control = thread_.control();
    if (control->stop && !thread_.started()) {
        // No loader runs; released ones are joined when waiting.
        if (wait)
            thread_.join(nullptr);
        return !thread_.releasedPending();
    }
    control->requestStop();
    // The player's pause and resume requests end here: the session's stop
    // is the last thing the server hears.
    commands.cancel();
    if (session)
        session->Stop();
    // A stop that reached the session before its blocking step began is
    // issued again until the thread ends.
    const std::function<void()> retry = [session] {
        if (session)
            session->Stop();
    };
    if (wait)
        return thread_.join(retry);
    return thread_.release(retry) && !thread_.releasedPending();
}

long ImageLoader::pace(const CameraSessionPtr& session, RetryBackOff& backOff)
{
    switch (session ? session->lastFetch() : BaseHTTPCamera::FETCH_UNTOLD) {
    case BaseHTTPCamera::FETCH_FAILED_QUICKLY:
        return std::max(kTurnMs, backOff.failed());
    case BaseHTTPCamera::FETCH_DELIVERED:
        // The next picture is asked for at once.
        backOff.delivered();
        return kDeliveredTurnMs;
    case BaseHTTPCamera::FETCH_UNTOLD:
        break;
    }
    return kTurnMs;
}

void ImageLoader::run(const Lend& lend, const NoConnection& noConnection, const boost::shared_ptr<ThreadControl>& control)
{
    int connectCountdown = kConnectCountdown;
    bool noConnectionReported = false;
    RetryBackOff backOff;
    while (!control->stop && control->outcome != RESULT_ENDED) {
        ThreadControl::Clock::time_point turnStart = ThreadControl::Clock::now();
        long turnMs = kTurnMs;
        try {
            boost::lock_guard<boost::mutex> turn(control->turn);
            // Copies for the turn: the plug-in object is never held while the
            // session blocks, so releasing it can always stop this thread.
            Turn lent;
            if (!lend(lent))
                return;
            const CameraSessionPtr& session = lent.session;
            if (!session) {
                // Nothing to fetch from; wait out the turn.
            } else if (!session->ConnectBuffers(lent.video, lent.audio)) {
                if (--connectCountdown < 0) {
                    control->outcome = RESULT_LOADER_CONNECT_FAILED;
                    connectCountdown = kConnectCountdown;
                }
            } else if (control->stop) {
                // The stop reached the session before this connect began, so
                // the session took the connect as a new start: the server
                // session it opened is stopped here.
                session->Stop();
            } else {
                connectCountdown = kConnectCountdown;
                if (!control->stop)
                    session->Seek(lent.position);
                int state = control->stop ? SESSION_IDLE : session->GetState();
                if (control->stop) {
                } else if (state == SESSION_NO_CONNECTION && !noConnectionReported) {
                    noConnectionReported = true;
                    noConnection();
                } else {
                    noConnectionReported = false;
                    if (!control->stop)
                        session->Play();
                    if (!control->stop) {
                        try {
                            control->outcome = session->GetFrames();
                        } catch (...) {
                            control->outcome = RESULT_NO_DATA;
                        }
                    }
                }
            }
            turnMs = pace(session, backOff);
        } catch (const std::exception& e) {
            FBLOG_INFO("exception shutting down imageloader thread" << e.what());
        } catch (...) {
            FBLOG_INFO("exception shutting down imageloader thread");
        }
        if (control->stop || control->outcome == RESULT_ENDED)
            break;
        // A turn that brought data is followed at once (bounded); any other
        // turn lasts at least a second, and longer after quick failures in a
        // row: no failure spins or hammers the camera.
        control->waitUntil(turnStart + boost::chrono::milliseconds(ZOR::Timing::ms(turnMs)));
    }
}
