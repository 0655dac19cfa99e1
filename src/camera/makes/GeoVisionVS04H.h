#pragma once
#include "RtspPathMake.h"

// A GeoVision VS04H video encoder: pictures from "PictureCatch.cgi", H.264
// at "CH000.sdp".
// Its requests are its row of RtspPaths.
class GeoVisionVS04H : public RtspPathMake {
public:
    explicit GeoVisionVS04H(boost::shared_ptr<BaseCameraDataHolder> holder);
};
