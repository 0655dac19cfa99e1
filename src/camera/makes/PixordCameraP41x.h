#pragma once
#include "IAbstractCamera.h"

// Pixord P41x cameras: JPEG pictures, and MJPEG and MPEG-4 streams whose
// set-up request sets channel, picture size, mode and frame rate; all over
// HTTP. Never built by itself: each model gives its picture sizes.
class PixordCameraP41x : public IAbstractCamera {
public:
    explicit PixordCameraP41x(boost::shared_ptr<BaseCameraDataHolder> holder);

    void Configure() override;
    // "\n\n".
    std::string GetHeaderDelimiter() override;
    // "HTTP" for every codec name.
    std::string GetProtocol(const std::string& codecName) override;
    // "TCP" for every codec name.
    std::string GetTransport(const std::string& codecName) override;
    // The model's picture size word for the holder's resolution text.
    virtual std::string GetResolution() = 0;
};
