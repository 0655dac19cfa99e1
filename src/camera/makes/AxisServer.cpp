/*
 * Axis video server make: uses the server's request tables and the server's size row.
 */
#include "AxisServer.h"

AxisServer::AxisServer(boost::shared_ptr<BaseCameraDataHolder> holder) : AxisCamera(holder) {}

void AxisServer::Configure()
{
    configureAs(AXIS_SERVER);
}

std::string AxisServer::GetResolution()
{
    return sizeOf(AXIS_SERVER);
}
