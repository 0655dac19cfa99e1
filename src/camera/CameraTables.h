#pragma once
#include <string>

// Names shared by the whole system: per CodecType a name, a file extension and
// a content type; the stream protocol, stream transport and HTTP method names.
class CameraTables {
public:
    static constexpr int kCodecs = 8;
    static const char* const kCodecNames[kCodecs];
    static const char* const kCodecExtensions[kCodecs];
    static const char* const kContentTypes[kCodecs];

    enum StreamProtocol { PROTOCOL_HTTP, PROTOCOL_HTTP_PUSH, PROTOCOL_RTSP, PROTOCOL_RTSP_PUSH };
    static const char* const kProtocolNames[4];
    enum StreamTransport { TRANSPORT_TCP, TRANSPORT_UDP, TRANSPORT_TCPRELAY };
    static const char* const kTransportNames[3];
    enum HttpMethod { METHOD_HEAD, METHOD_GET, METHOD_POST, METHOD_PUT, METHOD_DELETE };
    static const char* const kMethodNames[5];

    // CodecType of a video codec name ("JPEG", "MJPEG", "MPEG4", "H264"; exact,
    // case included); 0 for anything else.
    static int codecType(const std::string& name);
};
