/*
 * Builds a Speco camera on RtspPathMake with its row of RtspPaths.
 */
#include "SpecoCamera.h"

#include "RtspPaths.h"

SpecoCamera::SpecoCamera(boost::shared_ptr<BaseCameraDataHolder> holder) : RtspPathMake(holder, RtspPaths::kSpeco) {}
