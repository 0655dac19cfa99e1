#pragma once
#include <string>

#include <boost/chrono.hpp>
#include <boost/thread/mutex.hpp>

#include "ArchiveRequest.h"
#include "BaseCameraDataHolder.h"
#include "BaseHTTPCamera.h"
#include "CCurlClient.h"
#include "StopGeneration.h"

// The archive playback session: opens a session on the archive server, sends
// its seek, play, pause and stop commands and pulls the server's frame stream
// into the video buffer.
//
// A stop is never lost: Stop aborts every request of the session still in
// flight, wakes the frame loop, and no operation that began before it sets the
// command state back from stopped. No caller waits on the network for a stop:
// the stop request goes out from a background thread once the aborted
// requests have ended, so it is the last request the server hears of the
// session. An open is never aborted, because the server may have made its
// session already: it runs on a background thread, Stop only ends the wait
// for it, and a session that an open cut short this way is stopped as soon as
// the open's answer names it. A connect on a session still open stops the
// server session it had before opening the next, so none is left open.
class VaultorHTTPCamera : public BaseHTTPCamera {
public:
    // Nominal timing in milliseconds (scaled by ZOR::Timing).
    static constexpr long kEmptySleep = 50;      // after a wait that brought nothing
    static constexpr long kEmptyBudget = 10000;  // kEmptyBudget / kEmptySleep empty waits in a row end the loop
    static constexpr long kPausedSleep = 1000;   // one turn of a paused loop
    static constexpr long kRefusedSleep = 1000;  // before a refused frame is offered again
    // Longest time Stop waits for the session's requests in flight to end
    // before it sends the stop request.
    static constexpr long kStopDrain = 2000;
    // How long Connect waits for the open beyond the open's own time-out.
    static constexpr long kOpenWaitMargin = 5000;
    // A refused login (HTTP 401) is not tried again for 1 s, then for twice
    // the previous wait, up to a minute: many servers lock an account that
    // fails to log in often. A session id from the server starts over.
    static constexpr long kLoginRetryFirst = 1000;
    static constexpr long kLoginRetryMost = 60000;

    // The wait after the next refused login, given the wait after this one.
    static long nextLoginWait(long wait);

    // certificates: where the HTTP client finds "ca-bundle.crt" for HTTPS.
    // The holder must not change while the session lives: requests that run
    // on after the session's operations returned read it.
    VaultorHTTPCamera(HolderPtr holder, bool https, const std::string& certificates);
    ~VaultorHTTPCamera() override;

    void Seek(boost::posix_time::ptime position) override;
    void Play() override;
    void Pause() override;
    bool ConnectBuffers(BufferPtr video, BufferPtr audio) override;
    bool Connect(BufferPtr video) override;
    void SetState(int state) override;
    int GetState() override;
    int Stop() override;
    // The frame loop, on a video buffer emptied first (each call fetches a new
    // stream). Answers 10005 when stopped or when the server ended the
    // stream whole, the client's result (-9998, 10008) as soon as the transfer
    // failed, 10007 once a stalled stream spent its empty waits.
    int GetFrames() override;

    // Sends the open request; answers the session id, or "CURL_ERROR" when
    // the request failed, its answer holds no usable session id, a stop came
    // first or a refused login's wait is not over.
    std::string BeforeConnect();

    std::string sessionId();

private:
    typedef StopGeneration::Snapshot Snapshot;

    // An open request running on a background thread, and the wait for it.
    struct OpenCall;

    // Sends a request on the calling thread; Stop aborts it. Answers libcurl's
    // code (CURLE_ABORTED_BY_CALLBACK when a stop came before it was sent).
    int send(const std::string& path, const Snapshot& from, int totalTimeout);
    // The open request, sent from a background thread; what it came to. Not
    // ok, with nothing sent, when a stop came after the snapshot or a refused
    // login's wait is not over; not ok when a stop came while it ran.
    ArchiveRequest::Opened open(const Snapshot& from);
    // Logs a refused answer and keeps the waits between logins.
    void noteAnswer(const ArchiveRequest::Opened& opened);
    // Before a new open: a server session still open (connected, not
    // stopped) is stopped once its commands under way ended, and forgotten,
    // so a session the server made is never left open by the one after it.
    void retire();
    // Sends the stop request for the server's session id from a background thread.
    void stopInBackground(const std::string& id);
    void pull(ZOR::CCurlClient& client, IAbstractBuffer& video, const Snapshot& from);
    // Cuts the received bytes until the buffer's sink took every frame cut;
    // false ends the loop.
    bool handOver(IAbstractBuffer& video, const Snapshot& from);

    bool https_;
    std::string certificates_;
    HolderPtr holder_;
    boost::posix_time::ptime position_;
    boost::mutex dataMutex_;
    // The command state and the session id, under the state lock, with the
    // requests in flight that a stop aborts.
    StopGeneration generation_;
    // Under the state lock (a StopGeneration::Held): the video buffer, the
    // open Connect waits for, the wait after the next refused login and the
    // earliest time of the next login.
    boost::shared_ptr<OpenCall> opening_;
    long loginWait_ = kLoginRetryFirst;
    boost::chrono::steady_clock::time_point loginAfter_;
};
