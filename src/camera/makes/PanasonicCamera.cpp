/*
 * Configures Panasonic cameras through the shared HTTP picture table; pictures and streams both
 * come from the motion-JPEG page over HTTP on TCP.
 */
#include "PanasonicCamera.h"

#include "CameraTables.h"
#include "HttpPictureRequests.h"

PanasonicCamera::PanasonicCamera(boost::shared_ptr<BaseCameraDataHolder> holder) : IAbstractCamera(holder) {}

void PanasonicCamera::Configure()
{
    // JPEG and MJPEG get the same request URL here.
    HttpPictureRequests::configure(HttpPictureRequests::PANASONIC, holder_);
}

std::string PanasonicCamera::GetHeaderDelimiter()
{
    // Headers end at a blank line of bare newlines.
    return "\n\n";
}

std::string PanasonicCamera::GetProtocol(const std::string&)
{
    // HTTP for every codec name.
    return CameraTables::kProtocolNames[CameraTables::PROTOCOL_HTTP];
}

std::string PanasonicCamera::GetTransport(const std::string&)
{
    // TCP for every codec name.
    return CameraTables::kTransportNames[CameraTables::TRANSPORT_TCP];
}

std::string PanasonicCamera::GetResolution()
{
    // Same word used as {size} in the request.
    return HttpPictureRequests::size(HttpPictureRequests::PANASONIC, holder_);
}
