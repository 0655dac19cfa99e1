/*
 * Configures the Pixord P4000 video server through PixordRequests, passing its picture format word
 * as the request's size, over HTTP on TCP.
 */
#include "PixordCameraP4000.h"

#include "CameraTables.h"
#include "PixordRequests.h"

PixordCameraP4000::PixordCameraP4000(boost::shared_ptr<BaseCameraDataHolder> holder) : IAbstractCamera(holder) {}

void PixordCameraP4000::Configure()
{
    // The format word fills {size}; for MJPEG, PixordRequests also derives the {delay} from the
    // frame rate.
    PixordRequests::configure(PixordRequests::P4000, holder_, GetFormat());
}

std::string PixordCameraP4000::GetHeaderDelimiter()
{
    return "\n\n";
}

std::string PixordCameraP4000::GetProtocol(const std::string&)
{
    return CameraTables::kProtocolNames[CameraTables::PROTOCOL_HTTP];
}

std::string PixordCameraP4000::GetTransport(const std::string&)
{
    return CameraTables::kTransportNames[CameraTables::TRANSPORT_TCP];
}

std::string PixordCameraP4000::GetFormat()
{
    // Uses the P4000 format words, not picture sizes.
    return PixordRequests::size(PixordRequests::P4000_FORMAT, holder_);
}
