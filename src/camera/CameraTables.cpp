/*
 * Name strings indexed by the enum values; each array holds its enum's last value plus one
 * entries.
 */
#include "CameraTables.h"

const char* const CameraTables::kProtocolNames[kProtocols] = {"HTTP", "HTTP_PUSH", "RTSP", "RTSP_PUSH"};
const char* const CameraTables::kTransportNames[kTransports] = {"TCP", "UDP", "TCPRELAY"};
const char* const CameraTables::kMethodNames[kMethods] = {"HEAD", "GET", "POST", "PUT", "DELETE"};
