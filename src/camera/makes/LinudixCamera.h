#pragma once
#include "IAbstractCamera.h"

// Linudix cameras: JPEG pictures and MJPEG streams of a channel over HTTP.
class LinudixCamera : public IAbstractCamera {
public:
    explicit LinudixCamera(boost::shared_ptr<BaseCameraDataHolder> holder);

    void Configure() override;
    std::string GetHeaderDelimiter() override;
    std::string GetProtocol(const std::string& codecName) override;
    std::string GetTransport(const std::string& codecName) override;

    // The size parameter for the holder's resolution text.
    std::string GetResolution();
};
