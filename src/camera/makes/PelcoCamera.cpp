/*
 * Builds the Pelco make from its RtspPaths row.
 */
#include "PelcoCamera.h"

#include "RtspPaths.h"

PelcoCamera::PelcoCamera(boost::shared_ptr<BaseCameraDataHolder> holder) : RtspPathMake(holder, RtspPaths::kPelco) {}
