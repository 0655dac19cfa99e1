#pragma once
#include "SercommCamera.h"

// The Sercomm RC8020 cameras.
class SercommCameraRC8020 : public SercommCamera {
public:
    explicit SercommCameraRC8020(boost::shared_ptr<BaseCameraDataHolder> holder);
};
