#pragma once
#include "ZavioCamera.h"

// The Zavio F51XX: like the other Zavio cameras, but its MJPEG stream too
// comes over RTSP.
class ZavioF51XX : public ZavioCamera {
public:
    explicit ZavioF51XX(boost::shared_ptr<BaseCameraDataHolder> holder);

    void Configure() override;
    // "RTSP" for every codec name.
    std::string GetProtocol(const std::string& codecName) override;
};
