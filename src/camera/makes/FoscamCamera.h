#pragma once
#include "IAbstractCamera.h"

// Foscam cameras: single JPEG pictures and MJPEG streams over HTTP.
class FoscamCamera : public IAbstractCamera {
public:
    explicit FoscamCamera(boost::shared_ptr<BaseCameraDataHolder> holder);

    void Configure() override;
    std::string GetHeaderDelimiter() override;
    std::string GetProtocol(const std::string& codecName) override;
    std::string GetTransport(const std::string& codecName) override;

    // The size parameter for the holder's resolution text.
    std::string GetResolution();
};
