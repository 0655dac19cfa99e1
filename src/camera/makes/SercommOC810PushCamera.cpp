/*
 * The OC810 configured as the Sercomm base is, but with the push protocol names.
 */
#include "SercommOC810PushCamera.h"

SercommOC810PushCamera::SercommOC810PushCamera(boost::shared_ptr<BaseCameraDataHolder> holder)
    : SercommCamera(holder)
{
}

std::string SercommOC810PushCamera::GetProtocol(const std::string& codecName)
{
    // Push protocol chosen by codec name.
    return pushByCodec(codecName);
}
