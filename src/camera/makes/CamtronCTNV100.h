#pragma once
#include "RtspPathMake.h"

// A Camtron CTNV100 video encoder: H.264 at "video0", "video0s" or
// "video0+audio1" on its RTSP server.
// Its requests are its row of RtspPaths.
class CamtronCTNV100 : public RtspPathMake {
public:
    explicit CamtronCTNV100(boost::shared_ptr<BaseCameraDataHolder> holder);
};
