#pragma once
#include "IAbstractCamera.h"

// Sercomm cameras and encoders: JPEG pictures and MJPEG streams over HTTP,
// MPEG-4 and H.264 over RTSP, with the camera's audio for H.264. The base of
// the Sercomm makes, which all share its configuration and request table;
// never built by itself.
class SercommCamera : public IAbstractCamera {
public:
    explicit SercommCamera(boost::shared_ptr<BaseCameraDataHolder> holder);

    // With audio on, MPEG-4 and H.264 ask for the media stream, and H.264
    // gets the audio frame filter for the camera's G.726 audio.
    void Configure() override;
    // "\r\n\r\n".
    std::string GetHeaderDelimiter() override;
    // "RTSP" for "MPEG4" and "H264", "HTTP" for every other codec name.
    std::string GetProtocol(const std::string& codecName) override;
    // "TCP" for every codec name.
    std::string GetTransport(const std::string& codecName) override;
};
