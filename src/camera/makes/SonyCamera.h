#pragma once
#include "IAbstractCamera.h"

// Sony cameras: JPEG pictures and MJPEG streams over HTTP, MPEG-4 over RTSP.
class SonyCamera : public IAbstractCamera {
public:
    explicit SonyCamera(boost::shared_ptr<BaseCameraDataHolder> holder);

    void Configure() override;
    std::string GetHeaderDelimiter() override;
    std::string GetProtocol(const std::string& codecName) override;
    std::string GetTransport(const std::string& codecName) override;
};
