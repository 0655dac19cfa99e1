#pragma once
#include <string>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/shared_ptr.hpp>
#include <log4cplus/logger.h>

#include "IAbstractBuffer.h"
#include "StopSignal.h"

// A camera session: talks to the archive server or a camera for one holder and
// feeds what it receives into the plug-in's stream buffers.
class BaseHTTPCamera {
public:
    BaseHTTPCamera();
    virtual ~BaseHTTPCamera();
    BaseHTTPCamera(const BaseHTTPCamera&) = delete;
    BaseHTTPCamera& operator=(const BaseHTTPCamera&) = delete;

    virtual void Seek(boost::posix_time::ptime position);
    virtual void Play();
    virtual void Pause();
    virtual bool ConnectBuffers(boost::shared_ptr<IAbstractBuffer> video, boost::shared_ptr<IAbstractBuffer> audio) = 0;
    virtual bool Connect(boost::shared_ptr<IAbstractBuffer> video) = 0;
    virtual void SetState(int state);
    virtual int GetState();
    // Both stop signals to stop requested; -1.
    virtual int Stop();
    // Blocks until the session ends; a ResultCode.
    virtual int GetFrames();

    // Both stop signals to running.
    void ResetStopSignals();

protected:
    boost::shared_ptr<IAbstractBuffer> videoBuffer_;
    boost::shared_ptr<IAbstractBuffer> audioBuffer_;
    log4cplus::Logger logger_;
    ZOR::StopSignalPtr stopSignal_;
    ZOR::StopSignalPtr audioStopSignal_;
    int lastResult_ = 0;
};

typedef boost::shared_ptr<BaseHTTPCamera> CameraSessionPtr;
