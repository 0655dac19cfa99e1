#pragma once
#include "IAbstractCamera.h"

// Panasonic cameras: JPEG pictures and MJPEG streams from the motion-JPEG page.
class PanasonicCamera : public IAbstractCamera {
public:
    explicit PanasonicCamera(boost::shared_ptr<BaseCameraDataHolder> holder);

    void Configure() override;
    std::string GetHeaderDelimiter() override;
    std::string GetProtocol(const std::string& codecName) override;
    std::string GetTransport(const std::string& codecName) override;

    // The size parameter for the holder's resolution text.
    std::string GetResolution();
};
