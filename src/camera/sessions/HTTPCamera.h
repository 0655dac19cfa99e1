#pragma once
#include <functional>
#include <string>

#include "BaseCameraDataHolder.h"
#include "BaseHTTPCamera.h"
#include "CCurlClient.h"
#include "IClient.h"
#include "StopGeneration.h"

// The session of a camera reached directly. It has no command state: it takes
// the requests, port and filters the camera make wrote into the holder,
// attaches the filters to the buffers it is given and, in GetFrames, pulls
// the camera's stream on the calling thread: over HTTP through a CCurlClient
// (MJPEG streams, single JPEG pictures, a clip), handing every chunk to the
// video buffer, or as an RTSP session whose sinks feed the buffers themselves.
//
// A stop is never lost: Stop aborts the HTTP transfer in flight, and no Play
// after it sets the stop signals running again; only the next connect starts
// a new round. A holder with nothing to fetch (no video filter for a window
// buffer, a protocol other than "HTTP" and "RTSP", no stream request) is
// refused at connect, and GetFrames then answers -9998 without touching the
// network.
//
// Threads: connect, Play and GetFrames on one thread (the plug-in's loader, or
// the browser's for a clip); Stop from any thread.
class HTTPCamera : public BaseHTTPCamera {
public:
    // Nominal: one wait of the HTTP pull for data, ended early by data, the
    // end of the transfer or a stop, in milliseconds (scaled by ZOR::Timing)...
    static constexpr long kEmptyWait = 350;
    // ...and how many of them in a row that bring nothing give the camera up
    // (about 42 s).
    static constexpr int kEmptyWaits = 120;
    // Limit of the connection to the camera, in seconds.
    static constexpr int kConnectTimeout = 30;

    // Makes the client of an RTSP pull; null when none can be made.
    typedef std::function<ZOR::ClientPtr()> RtspClientMaker;

    // The holder must not change while the session lives. RTSP runs on a
    // ZOR::CZORRTSPClient.
    explicit HTTPCamera(HolderPtr holder);
    // With the RTSP clients from makeRtspClient.
    HTTPCamera(HolderPtr holder, RtspClientMaker makeRtspClient);
    // The HTTP pull over HTTPS when https is set, trusting the certificate
    // bundle in the folder certificates and checking the peer and its host
    // name as the archive session does.
    HTTPCamera(HolderPtr holder, bool https, const std::string& certificates);
    ~HTTPCamera() override;

    // The stop signals to running, unless a stop came since the last connect.
    void Play() override;
    // Keeps the buffers and sets the holder's filters on them; false when the
    // holder leaves nothing to fetch.
    bool ConnectBuffers(BufferPtr video, BufferPtr audio) override;
    // The same for the video buffer alone; the audio buffer held, if any,
    // gets the audio filter when the holder's audio is on.
    bool Connect(BufferPtr video) override;
    int Stop() override;
    // The HTTP pull answers 10011 when the camera ended the stream (every
    // byte it sent handed over first), 10008 when the connection was
    // refused, -9998 when the transfer failed (an HTTP error status too),
    // 10007 once kEmptyWaits empty waits came in a row (the stop signal then
    // reads 30001 until the next Play), and 10000 when stopped. The RTSP pull
    // answers the client's status. -9998 when nothing is to be fetched.
    int GetFrames() override;
    FetchYield lastFetch() override;

private:
    typedef StopGeneration::Snapshot Snapshot;

    // Checks the holder and the video buffer, then keeps the buffers and the
    // holder's requests and port and sets the filters; false, with nothing
    // kept, when there is nothing to fetch.
    bool connect(const BufferPtr& video, const BufferPtr& audio, bool audioAlways);
    // Why there is nothing to fetch with this video buffer; null when there is.
    const char* unfetchable(const BufferPtr& video) const;
    int pullHttp(const BufferPtr& video, const Snapshot& from);
    // The loop of the HTTP pull on a started transfer; counts the bytes
    // handed over into delivered.
    void pullLoop(ZOR::CCurlClient& client, IAbstractBuffer& video, const Snapshot& from, long long& delivered);
    int pullRtsp(const BufferPtr& video, const BufferPtr& audio, const Snapshot& from);

    HolderPtr holder_;
    RtspClientMaker makeRtspClient_;
    const bool https_ = false;
    const std::string certificates_;
    // The connect round: connected (something to fetch), idle (nothing) or
    // stopped, with the HTTP transfer a stop aborts.
    StopGeneration generation_;
    FetchYield lastFetch_ = FETCH_UNTOLD;
    // Nothing to fetch is told once per session.
    bool toldUnfetchable_ = false;
};
