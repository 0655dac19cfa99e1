/*
 * Configures Linudix cameras through the shared HTTP picture table, fetching everything over HTTP
 * on TCP.
 */
#include "LinudixCamera.h"

#include "CameraTables.h"
#include "HttpPictureRequests.h"

LinudixCamera::LinudixCamera(boost::shared_ptr<BaseCameraDataHolder> holder) : IAbstractCamera(holder) {}

void LinudixCamera::Configure()
{
    // The holder's channel and size go into the Linudix request rows.
    HttpPictureRequests::configure(HttpPictureRequests::LINUDIX, holder_);
}

std::string LinudixCamera::GetHeaderDelimiter()
{
    // Linudix headers end at a blank line of bare newlines.
    return "\n\n";
}

std::string LinudixCamera::GetProtocol(const std::string&)
{
    // HTTP whatever the codec name.
    return CameraTables::kProtocolNames[CameraTables::PROTOCOL_HTTP];
}

std::string LinudixCamera::GetTransport(const std::string&)
{
    // TCP whatever the codec name.
    return CameraTables::kTransportNames[CameraTables::TRANSPORT_TCP];
}

std::string LinudixCamera::GetResolution()
{
    // Same size word that Configure puts into {size}.
    return HttpPictureRequests::size(HttpPictureRequests::LINUDIX, holder_);
}
