#pragma once
#include "IAbstractCamera.h"

// The Pixord P4000 video server: JPEG pictures of a channel in a picture
// format, MJPEG streams with a pause between pictures, MPEG-4 by its filter
// without a stream to fetch; all over HTTP.
class PixordCameraP4000 : public IAbstractCamera {
public:
    explicit PixordCameraP4000(boost::shared_ptr<BaseCameraDataHolder> holder);

    void Configure() override;
    // "\n\n".
    std::string GetHeaderDelimiter() override;
    // "HTTP" for every codec name.
    std::string GetProtocol(const std::string& codecName) override;
    // "TCP" for every codec name.
    std::string GetTransport(const std::string& codecName) override;
    // The picture format word for the holder's resolution text.
    std::string GetFormat();
};
