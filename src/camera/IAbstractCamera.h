#pragma once
#include <string>

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>
#include <log4cplus/logger.h>

#include "IAbstractBuffer.h"
#include "IClient.h"
#include "StopSignal.h"

class BaseCameraDataHolder;

// One camera make: how cameras of one maker or model family, an encoder, a
// stream server or the archive server are asked for video. The make writes its
// filter, requests, video port and commands into the holder that built it and
// refers back to that holder only weakly.
class IAbstractCamera {
public:
    explicit IAbstractCamera(boost::shared_ptr<BaseCameraDataHolder> holder);
    virtual ~IAbstractCamera();
    IAbstractCamera(const IAbstractCamera&) = delete;
    IAbstractCamera& operator=(const IAbstractCamera&) = delete;

    virtual void Configure() = 0;
    // The text that ends the header block of one part of the camera's answer.
    virtual std::string GetHeaderDelimiter() = 0;
    virtual std::string GetProtocol(const std::string& codecName) = 0;
    virtual std::string GetTransport(const std::string& codecName) = 0;
    // Nothing sends commands through a make; answers false.
    virtual bool Command(char* request, boost::shared_ptr<IAbstractBuffer> target,
                         boost::shared_ptr<ZOR::StopSignal> signal, boost::shared_ptr<ZOR::IClient> client);

    // "RTSP" for "MPEG4" and "H264" (exact), "HTTP" for every other name.
    static std::string protocolByCodec(const std::string& codecName);
    // "RTSP_PUSH" for "MPEG4" and "H264", "HTTP_PUSH" for every other name.
    static std::string pushByCodec(const std::string& codecName);

protected:
    log4cplus::Logger logger_;
    boost::weak_ptr<BaseCameraDataHolder> holder_;
};
