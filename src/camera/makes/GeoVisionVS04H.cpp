/*
 * Builds the GeoVision VS04H make from its RtspPaths row.
 */
#include "GeoVisionVS04H.h"

#include "RtspPaths.h"

GeoVisionVS04H::GeoVisionVS04H(boost::shared_ptr<BaseCameraDataHolder> holder) : RtspPathMake(holder, RtspPaths::kGeoVisionVS04H) {}
