#pragma once
#include "SercommCamera.h"

// The Sercomm NV842 as a push camera: the camera sends its stream.
class SercommNV842PushCamera : public SercommCamera {
public:
    explicit SercommNV842PushCamera(boost::shared_ptr<BaseCameraDataHolder> holder);

    // "RTSP_PUSH" for "MPEG4" and "H264", "HTTP_PUSH" for every other name.
    std::string GetProtocol(const std::string& codecName) override;
};
