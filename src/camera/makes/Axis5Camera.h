#pragma once
#include "AxisCamera.h"

// Axis cameras of the 5 series: MPEG-4 and H.264, and their own picture sizes.
class Axis5Camera : public AxisCamera {
public:
    explicit Axis5Camera(boost::shared_ptr<BaseCameraDataHolder> holder);

    void Configure() override;
    std::string GetResolution() override;
};
