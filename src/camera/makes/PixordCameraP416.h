#pragma once
#include "PixordCameraP41x.h"

// The Pixord P416 camera with its picture sizes.
class PixordCameraP416 : public PixordCameraP41x {
public:
    explicit PixordCameraP416(boost::shared_ptr<BaseCameraDataHolder> holder);

    std::string GetResolution() override;
};
