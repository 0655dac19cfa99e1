#include "SamsungCameraNC102.h"

#include "RtspPaths.h"

// Builds the Samsung NC102 make from its RtspPaths row.
SamsungCameraNC102::SamsungCameraNC102(boost::shared_ptr<BaseCameraDataHolder> holder) : RtspPathMake(holder, RtspPaths::kSamsungNC102) {}
