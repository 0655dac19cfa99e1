#pragma once
#include "IAbstractCamera.h"

// Axis network cameras and the Axis video server: JPEG pictures and MJPEG
// streams over HTTP, MPEG-4 and H.264 over RTSP. The base of the Axis makes,
// never built by itself; the request tables and picture sizes of the whole
// family are here.
class AxisCamera : public IAbstractCamera {
public:
    explicit AxisCamera(boost::shared_ptr<BaseCameraDataHolder> holder);

    // The base configuration: JPEG and MJPEG.
    void Configure() override;
    std::string GetHeaderDelimiter() override;
    // "RTSP" for "MPEG4" and "H264", "HTTP" for every other codec name.
    std::string GetProtocol(const std::string& codecName) override;
    // "UDP" for every codec name.
    std::string GetTransport(const std::string& codecName) override;
    // The picture size for the holder's resolution text; the configuration
    // asks through this, so a derived make's sizes go into its requests.
    virtual std::string GetResolution();

protected:
    enum Model { AXIS, AXIS4, AXIS5, AXIS_SERVER };
    void configureAs(Model model);
    std::string sizeOf(Model model);
};
