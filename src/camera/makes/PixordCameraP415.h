#pragma once
#include "PixordCameraP41x.h"

// The Pixord P415 camera with its picture sizes.
class PixordCameraP415 : public PixordCameraP41x {
public:
    explicit PixordCameraP415(boost::shared_ptr<BaseCameraDataHolder> holder);

    std::string GetResolution() override;
};
