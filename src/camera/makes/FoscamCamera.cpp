/*
 * Foscam make. Configuration and picture size both delegate to HttpPictureRequests with the FOSCAM
 * entry and the weak holder. The header delimiter, HTTP protocol and TCP transport are the same
 * for every codec.
 */
#include "FoscamCamera.h"

#include "CameraTables.h"
#include "HttpPictureRequests.h"

FoscamCamera::FoscamCamera(boost::shared_ptr<BaseCameraDataHolder> holder) : IAbstractCamera(holder) {}

void FoscamCamera::Configure()
{
    HttpPictureRequests::configure(HttpPictureRequests::FOSCAM, holder_);
}

std::string FoscamCamera::GetHeaderDelimiter()
{
    return "\r\n\r\n";
}

std::string FoscamCamera::GetProtocol(const std::string&)
{
    return CameraTables::kProtocolNames[CameraTables::PROTOCOL_HTTP];
}

std::string FoscamCamera::GetTransport(const std::string&)
{
    return CameraTables::kTransportNames[CameraTables::TRANSPORT_TCP];
}

std::string FoscamCamera::GetResolution()
{
    return HttpPictureRequests::size(HttpPictureRequests::FOSCAM, holder_);
}
