#pragma once
#include "RtspPathMake.h"

// A Pelco camera: the stream of channel N at "streamN" on its RTSP server, over UDP.
// Its requests are its row of RtspPaths.
class PelcoCamera : public RtspPathMake {
public:
    explicit PelcoCamera(boost::shared_ptr<BaseCameraDataHolder> holder);
};
