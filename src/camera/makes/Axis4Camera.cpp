/*
 * Axis 4-series make: uses the AXIS4 request table, and its sizes come from the base Axis row.
 */
#include "Axis4Camera.h"

Axis4Camera::Axis4Camera(boost::shared_ptr<BaseCameraDataHolder> holder) : AxisCamera(holder) {}

void Axis4Camera::Configure()
{
    configureAs(AXIS4);
}
