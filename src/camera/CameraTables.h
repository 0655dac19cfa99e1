#pragma once

// Names shared by the whole system: the stream protocol, stream transport and
// HTTP method names. The codec names are CodecTable's.
class CameraTables {
public:
    enum StreamProtocol { PROTOCOL_HTTP, PROTOCOL_HTTP_PUSH, PROTOCOL_RTSP, PROTOCOL_RTSP_PUSH };
    static constexpr int kProtocols = PROTOCOL_RTSP_PUSH + 1;
    static const char* const kProtocolNames[kProtocols];
    enum StreamTransport { TRANSPORT_TCP, TRANSPORT_UDP, TRANSPORT_TCPRELAY };
    static constexpr int kTransports = TRANSPORT_TCPRELAY + 1;
    static const char* const kTransportNames[kTransports];
    enum HttpMethod { METHOD_HEAD, METHOD_GET, METHOD_POST, METHOD_PUT, METHOD_DELETE };
    static constexpr int kMethods = METHOD_DELETE + 1;
    static const char* const kMethodNames[kMethods];
};
