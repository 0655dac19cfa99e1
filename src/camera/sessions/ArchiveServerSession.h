#pragma once
#include <string>

#include <boost/chrono.hpp>
#include <boost/thread/mutex.hpp>

#include "ArchiveRequest.h"
#include "BaseCameraDataHolder.h"
#include "BaseHTTPCamera.h"
#include "CCurlClient.h"
#include "StopGeneration.h"

// What the archive playback session and the live session through the archive
// server share: opens a session on the archive server, sends its play, pause
// and stop commands and pulls the server's frame stream into the video
// buffer. The two differ only in what their Flavour says; the archive session
// adds the seek.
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
class ArchiveServerSession : public BaseHTTPCamera {
public:
    // Where the two sessions differ.
    struct Flavour {
        // The session's logger, and the log name of its HTTP clients.
        const char* logName;
        // Connect time-out of the stop request, in seconds.
        int stopConnectTimeout;
        // A play request that cannot reach the server sets state 8 (no connection).
        bool playFindsNoConnection;
        // An open answer of exactly this text is a failed open (null: none is).
        const char* failedOpenText;
        // What the frame loop answers when the server ended the frame stream
        // whole: 10005 ends the loader, anything else makes it open anew.
        int streamEnded;
        // What it answers when the frame stream failed (0: the HTTP client's
        // result, -9998 or 10008).
        int streamFailed;
        // The server's word for its sessions in log records ("archive", "live").
        const char* streamName;
    };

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
    // on after the session's operations returned read it. The flavour is a
    // static object.
    ArchiveServerSession(const Flavour& flavour, HolderPtr holder, bool https, const std::string& certificates);
    ~ArchiveServerSession() override;

    void Play() override;
    void Pause() override;
    bool ConnectBuffers(BufferPtr video, BufferPtr audio) override;
    bool Connect(BufferPtr video) override;
    void SetState(int state) override;
    int GetState() override;
    int Stop() override;
    // The frame loop, on a video buffer emptied first (each call fetches a new
    // stream). Answers 10005 when stopped, the flavour's streamEnded when the
    // server ended the stream whole, its streamFailed (or the client's
    // result, -9998 or 10008) as soon as the transfer failed, 10007 once a
    // stalled stream spent its empty waits.
    int GetFrames() override;

    std::string sessionId();

protected:
    typedef StopGeneration::Snapshot Snapshot;

    // The open request; its session id when one came, trimmed and checked
    // (ArchiveRequest::sessionId). Not ok when the request failed, its answer
    // holds no usable id (or the flavour's failed-open text), a stop came
    // after the snapshot or a refused login's wait is not over.
    ArchiveRequest::Opened openSession(const Snapshot& from);
    // libcurl's answers that mean the server could not be reached.
    static bool unreachable(int code);
    // Sends a request on the calling thread; Stop aborts it. Answers libcurl's
    // code (CURLE_ABORTED_BY_CALLBACK when a stop came before it was sent).
    int send(const std::string& path, const Snapshot& from, int totalTimeout);

    HolderPtr holder_;
    // The last-frame time of the hand-overs (and the archive's seek position).
    boost::posix_time::ptime position_;
    // Held around every hand-over to the buffer (and for a whole seek).
    boost::mutex dataMutex_;
    // The command state and the session id, under the state lock, with the
    // requests in flight that a stop aborts.
    StopGeneration generation_;

private:
    // An open request running on a background thread, and the wait for it.
    struct OpenCall;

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
    // Stops the server's session with this id, on the calling thread.
    static void sendStop(const Flavour& flavour, const BaseCameraDataHolder& holder, bool https,
                         const std::string& certificates, const std::string& id);

    const Flavour& flavour_;
    bool https_;
    std::string certificates_;
    // Under the state lock (a StopGeneration::Held): the video buffer, the
    // open Connect waits for, the wait after the next refused login and the
    // earliest time of the next login.
    boost::shared_ptr<OpenCall> opening_;
    long loginWait_ = kLoginRetryFirst;
    boost::chrono::steady_clock::time_point loginAfter_;
};
