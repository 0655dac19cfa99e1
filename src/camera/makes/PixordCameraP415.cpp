/*
 * The P415 model: supplies P415 size words to the shared P41x configuration.
 */
#include "PixordCameraP415.h"

#include "PixordRequests.h"

PixordCameraP415::PixordCameraP415(boost::shared_ptr<BaseCameraDataHolder> holder) : PixordCameraP41x(holder) {}

std::string PixordCameraP415::GetResolution()
{
    return PixordRequests::size(PixordRequests::P415_SIZE, holder_);
}
