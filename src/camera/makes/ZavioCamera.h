#pragma once
#include "CameraMake.h"
#include "IAbstractCamera.h"

// Zavio network cameras: JPEG pictures and MJPEG streams over HTTP, MPEG-4
// and H.264 over RTSP. Besides the stream, the set-up request switches the
// camera's RTSP server and sets the codec's frame rate and picture size. The
// request tables of the whole family are here.
class ZavioCamera : public IAbstractCamera {
public:
    explicit ZavioCamera(boost::shared_ptr<BaseCameraDataHolder> holder);

    void Configure() override;
    std::string GetHeaderDelimiter() override;
    // "RTSP" for "MPEG4" and "H264", "HTTP" for every other codec name.
    std::string GetProtocol(const std::string& codecName) override;
    // "UDP" for every codec name.
    std::string GetTransport(const std::string& codecName) override;

    // The picture size for the holder's resolution text; "320x240" without
    // a quality word or a holder.
    std::string GetResolution();

protected:
    // The F51XX streams MJPEG over RTSP, so its MJPEG set-up switches the
    // camera's RTSP server on.
    enum Model { ZAVIO, ZAVIO_F51XX };
    void configureAs(Model model);
};
