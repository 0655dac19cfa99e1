/*
 * Passes the CTNV400 row of RtspPaths to RtspPathMake and adds no behaviour of its own.
 */
#include "CamtronCTNV400.h"

#include "RtspPaths.h"

CamtronCTNV400::CamtronCTNV400(boost::shared_ptr<BaseCameraDataHolder> holder) : RtspPathMake(holder, RtspPaths::kCamtronCTNV400) {}
