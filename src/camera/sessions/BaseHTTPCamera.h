#pragma once
#include <string>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/shared_ptr.hpp>
#include <log4cplus/logger.h>

#include "CameraSessionState.h"
#include "Codes.h"
#include "IAbstractBuffer.h"
#include "StopSignal.h"

// A camera session: talks to the archive server or to a camera for one camera
// data holder and feeds what it receives into the plug-in's stream buffers.
// The plug-in drives it only through the operations below.
class BaseHTTPCamera {
public:
    // loggerName: the logger of the session class.
    explicit BaseHTTPCamera(const std::string& loggerName);
    virtual ~BaseHTTPCamera();
    BaseHTTPCamera(const BaseHTTPCamera&) = delete;
    BaseHTTPCamera& operator=(const BaseHTTPCamera&) = delete;

    virtual void Seek(boost::posix_time::ptime position);
    virtual void Play();
    virtual void Pause();
    virtual bool ConnectBuffers(BufferPtr video, BufferPtr audio) = 0;
    virtual bool Connect(BufferPtr video) = 0;
    virtual void SetState(int state);
    // A CameraSessionState; sessions without a command state answer 0.
    virtual int GetState();
    // Both stop signals to stop requested; answers -1.
    virtual int Stop();
    // Runs on the calling thread until the session ends; answers a ResultCode.
    virtual int GetFrames();

    // What the last connect and fetch came to, for the loader's pacing of
    // its next turn.
    enum FetchYield {
        FETCH_UNTOLD,          // nothing to go by: the loader's usual turn
        FETCH_DELIVERED,       // bytes reached the buffers
        FETCH_FAILED_QUICKLY,  // refused, not found or nothing to fetch, with no bytes
    };
    // Loader thread, after a turn. The base answers FETCH_UNTOLD.
    virtual FetchYield lastFetch();

    // Both stop signals to running.
    void ResetStopSignals();

    const ZOR::StopSignalPtr& stopSignal() const { return stopSignal_; }
    const ZOR::StopSignalPtr& secondStopSignal() const { return secondStopSignal_; }

protected:
    BufferPtr videoBuffer_;
    BufferPtr audioBuffer_;
    log4cplus::Logger logger_;
    // Given to every stream client the session starts.
    ZOR::StopSignalPtr stopSignal_;
    // Given to the audio client of a camera reached directly.
    ZOR::StopSignalPtr secondStopSignal_;
    std::string setupRequest_;
    std::string streamRequest_;
    std::string closeRequest_;
    int port_ = 0;
    int lastResult_ = RESULT_NOTHING;
};

typedef boost::shared_ptr<BaseHTTPCamera> CameraSessionPtr;
