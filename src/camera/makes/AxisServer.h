#pragma once
#include "AxisCamera.h"

// The Axis video server: its own picture sizes, half-size pictures set on the
// server for "low", MPEG-4 without a stream to fetch.
class AxisServer : public AxisCamera {
public:
    explicit AxisServer(boost::shared_ptr<BaseCameraDataHolder> holder);

    void Configure() override;
    std::string GetResolution() override;
};
