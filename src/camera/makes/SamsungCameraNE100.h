#pragma once
#include "RtspPathMake.h"

// A Samsung NE100 camera; asked for video as the NC102 is.
// Its requests are its row of RtspPaths.
class SamsungCameraNE100 : public RtspPathMake {
public:
    explicit SamsungCameraNE100(boost::shared_ptr<BaseCameraDataHolder> holder);
};
