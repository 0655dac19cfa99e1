/*
 * Holds the configuration shared by the Pixord P41x models: all requests go over HTTP on TCP, and
 * only the picture size word differs, supplied by each model's GetResolution.
 */
#include "PixordCameraP41x.h"

#include "CameraTables.h"
#include "PixordRequests.h"

PixordCameraP41x::PixordCameraP41x(boost::shared_ptr<BaseCameraDataHolder> holder) : IAbstractCamera(holder) {}

void PixordCameraP41x::Configure()
{
    // Virtual call to the model's GetResolution; Configure runs after construction, so the model's
    // override is the one called.
    PixordRequests::configure(PixordRequests::P41X, holder_, GetResolution());
}

std::string PixordCameraP41x::GetHeaderDelimiter()
{
    return "\n\n";
}

std::string PixordCameraP41x::GetProtocol(const std::string&)
{
    return CameraTables::kProtocolNames[CameraTables::PROTOCOL_HTTP];
}

std::string PixordCameraP41x::GetTransport(const std::string&)
{
    return CameraTables::kTransportNames[CameraTables::TRANSPORT_TCP];
}
