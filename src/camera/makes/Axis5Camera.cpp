/*
 * Axis 5-series make: uses the AXIS5 request table and answers picture sizes from the AXIS5 size
 * row.
 */
#include "Axis5Camera.h"

Axis5Camera::Axis5Camera(boost::shared_ptr<BaseCameraDataHolder> holder) : AxisCamera(holder) {}

void Axis5Camera::Configure()
{
    configureAs(AXIS5);
}

std::string Axis5Camera::GetResolution()
{
    return sizeOf(AXIS5);
}
