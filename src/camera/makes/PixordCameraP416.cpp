/*
 * The P416 model: supplies P416 size words to the shared P41x configuration.
 */
#include "PixordCameraP416.h"

#include "PixordRequests.h"

PixordCameraP416::PixordCameraP416(boost::shared_ptr<BaseCameraDataHolder> holder) : PixordCameraP41x(holder) {}

std::string PixordCameraP416::GetResolution()
{
    return PixordRequests::size(PixordRequests::P416_SIZE, holder_);
}
