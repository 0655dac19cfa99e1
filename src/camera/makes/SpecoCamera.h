#pragma once
#include "RtspPathMake.h"

// A Speco camera: the stream of channel N at "ChN" on its RTSP server, over TCP.
// Its requests are its row of RtspPaths.
class SpecoCamera : public RtspPathMake {
public:
    explicit SpecoCamera(boost::shared_ptr<BaseCameraDataHolder> holder);
};
