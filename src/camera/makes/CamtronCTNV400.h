#pragma once
#include "RtspPathMake.h"

// A Camtron CTNV400 video encoder; asked for video as the CTNV100 is.
// Its requests are its row of RtspPaths.
class CamtronCTNV400 : public RtspPathMake {
public:
    explicit CamtronCTNV400(boost::shared_ptr<BaseCameraDataHolder> holder);
};
