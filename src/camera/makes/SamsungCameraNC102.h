#pragma once
#include "RtspPathMake.h"

// A Samsung NC102 camera: "mpeg4", "h264" or "h264_2" on its RTSP server.
// Its requests are its row of RtspPaths.
class SamsungCameraNC102 : public RtspPathMake {
public:
    explicit SamsungCameraNC102(boost::shared_ptr<BaseCameraDataHolder> holder);
};
