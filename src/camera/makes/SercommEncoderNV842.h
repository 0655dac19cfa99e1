#pragma once
#include "SercommCamera.h"

// The Sercomm NV842 video encoder.
class SercommEncoderNV842 : public SercommCamera {
public:
    explicit SercommEncoderNV842(boost::shared_ptr<BaseCameraDataHolder> holder);
};
