/*
 * Reuses ZavioCamera's set-up with the F51XX table and answers "RTSP" for every codec.
 */
#include "ZavioF51XX.h"

#include "CameraTables.h"

ZavioF51XX::ZavioF51XX(boost::shared_ptr<BaseCameraDataHolder> holder) : ZavioCamera(holder) {}

void ZavioF51XX::Configure()
{
    configureAs(ZAVIO_F51XX);
}

std::string ZavioF51XX::GetProtocol(const std::string&)
{
    return CameraTables::kProtocolNames[CameraTables::PROTOCOL_RTSP];
}
