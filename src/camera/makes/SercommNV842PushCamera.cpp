/*
 * The NV842 configured as the Sercomm base is, but with the push protocol names.
 */
#include "SercommNV842PushCamera.h"

SercommNV842PushCamera::SercommNV842PushCamera(boost::shared_ptr<BaseCameraDataHolder> holder)
    : SercommCamera(holder)
{
}

std::string SercommNV842PushCamera::GetProtocol(const std::string& codecName)
{
    // Push protocol chosen by codec name.
    return pushByCodec(codecName);
}
