/*
 * Passes the CTNV100 row of RtspPaths to RtspPathMake and adds no behaviour of its own.
 */
#include "CamtronCTNV100.h"

#include "RtspPaths.h"

CamtronCTNV100::CamtronCTNV100(boost::shared_ptr<BaseCameraDataHolder> holder) : RtspPathMake(holder, RtspPaths::kCamtronCTNV100) {}
