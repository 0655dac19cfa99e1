/*
 * Configures Sony cameras through the shared HTTP picture table; unlike the other HTTP makes, the
 * protocol follows the codec and the transport is UDP.
 */
#include "SonyCamera.h"

#include "CameraTables.h"
#include "HttpPictureRequests.h"

SonyCamera::SonyCamera(boost::shared_ptr<BaseCameraDataHolder> holder) : IAbstractCamera(holder) {}

void SonyCamera::Configure()
{
    // Sony's requests carry no {size}, so the resolution text has no effect.
    HttpPictureRequests::configure(HttpPictureRequests::SONY, holder_);
}

std::string SonyCamera::GetHeaderDelimiter()
{
    return "\n\n";
}

std::string SonyCamera::GetProtocol(const std::string& codecName)
{
    // Chosen by codec name, not fixed to HTTP.
    return protocolByCodec(codecName);
}

std::string SonyCamera::GetTransport(const std::string&)
{
    // UDP for every codec name.
    return CameraTables::kTransportNames[CameraTables::TRANSPORT_UDP];
}
