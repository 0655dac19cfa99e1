/*
 * Builds a Wowza stream server on RtspPathMake with its row of RtspPaths.
 */
#include "Wowza.h"

#include "RtspPaths.h"

Wowza::Wowza(boost::shared_ptr<BaseCameraDataHolder> holder) : RtspPathMake(holder, RtspPaths::kWowza) {}
