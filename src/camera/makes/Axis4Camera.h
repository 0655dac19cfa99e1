#pragma once
#include "AxisCamera.h"

// Axis cameras of the 4 series: MPEG-4 at the picture size set on the camera.
class Axis4Camera : public AxisCamera {
public:
    explicit Axis4Camera(boost::shared_ptr<BaseCameraDataHolder> holder);

    void Configure() override;
};
