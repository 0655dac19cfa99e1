#pragma once
#include <string>

#include "CameraTables.h"
#include "IAbstractCamera.h"

class BaseCameraDataHolder;

// What the makes share whose stream request is an RTSP path: the cameras and
// encoders reached on their RTSP server and the stream server. Each make is one
// row of RtspPaths (the one place their request paths are read); this class
// runs the row's configuration: header delimiter "\r\n\r\n", the row's
// protocol and transport, the video filter of the codec, the stream request,
// the video port and the five session commands. No set-up or close request.
// Configure runs once, on the thread that builds the holder.
class RtspPathMake : public IAbstractCamera {
public:
    // Which protocol a make answers for a codec name.
    enum ProtocolRule {
        PROTOCOL_ALWAYS_RTSP,  // "RTSP" for every codec name
        PROTOCOL_BY_CODEC,     // "RTSP" for "MPEG4" and "H264", "HTTP" for the rest
    };
    // Which port the video comes from.
    enum PortRule {
        PORT_ADMIN_FOR_JPEG,  // single pictures from the camera's web server
        PORT_RESTREAM,        // every codec from the stream server's restream port
    };
    // The stream request of a configured holder: its CodecType, channel,
    // input index, protocol, audio flag, application and stream names.
    typedef std::string (*StreamRequest)(const BaseCameraDataHolder& holder);

    struct Row {
        const char* className;
        ProtocolRule protocol;
        CameraTables::StreamTransport transport;
        PortRule port;
        StreamRequest stream;
    };

    std::string GetHeaderDelimiter() override;
    std::string GetProtocol(const std::string& codecName) override;
    std::string GetTransport(const std::string& codecName) override;
    // Does nothing once the holder is gone.
    void Configure() override;

protected:
    // The row lives as long as the program (a static table).
    RtspPathMake(boost::shared_ptr<BaseCameraDataHolder> holder, const Row& row);

private:
    const Row& row_;
};
