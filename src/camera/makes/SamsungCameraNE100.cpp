#include "SamsungCameraNE100.h"

#include "RtspPaths.h"

// Builds the Samsung NE100 make from its RtspPaths row.
SamsungCameraNE100::SamsungCameraNE100(boost::shared_ptr<BaseCameraDataHolder> holder) : RtspPathMake(holder, RtspPaths::kSamsungNE100) {}
