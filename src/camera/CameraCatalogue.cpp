#include "CameraCatalogue.h"

#include "AVIExportCamera.h"
#include "BaseCameraDataHolder.h"
#include "CameraType.h"
#include "CamtronCTNV100.h"
#include "CamtronCTNV400.h"
#include "GeoVisionVS04H.h"
#include "PelcoCamera.h"
#include "ProxyCamera.h"
#include "SamsungCameraNC102.h"
#include "SamsungCameraNE100.h"
#include "SpecoCamera.h"
#include "VaultorCamera.h"
#include "Wowza.h"

namespace {

typedef boost::shared_ptr<BaseCameraDataHolder> HolderPtr;

// The archive makes keep their own copy of the holder's time range.
boost::shared_ptr<IAbstractCamera> buildVaultor(const HolderPtr& holder)
{
    return boost::shared_ptr<IAbstractCamera>(
        new VaultorCamera(holder, holder->timeRange.GetStart(), holder->timeRange.GetEnd()));
}

boost::shared_ptr<IAbstractCamera> buildAviExport(const HolderPtr& holder)
{
    return boost::shared_ptr<IAbstractCamera>(new AVIExportCamera(holder));
}

boost::shared_ptr<IAbstractCamera> buildProxy(const HolderPtr& holder)
{
    return boost::shared_ptr<IAbstractCamera>(
        new ProxyCamera(holder, holder->timeRange.GetStart(), holder->timeRange.GetEnd()));
}

// A camera make built from its holder alone.
template <class Make>
boost::shared_ptr<IAbstractCamera> buildMake(const HolderPtr& holder)
{
    return boost::shared_ptr<IAbstractCamera>(new Make(holder));
}

const CameraCatalogue::Entry kEntries[] = {
    {CAMERA_ARCHIVE, "VaultorCamera", &buildVaultor},
    {CAMERA_AVI_EXPORT, "AVIExportCamera", &buildAviExport},
    {CAMERA_ARCHIVE_PROXY, "ProxyCamera", &buildProxy},
    {1001, "Axis4Camera", nullptr},
    {1002, "Axis5Camera", nullptr},
    {1003, "AxisServer", nullptr},
    {2001, "PixordCameraP4000", nullptr},
    {2002, "PixordCameraP415", nullptr},
    {2003, "PixordCameraP416", nullptr},
    {3001, "ZavioCamera", nullptr},
    {3002, "ZavioF51XX", nullptr},
    {4001, "FoscamCamera", nullptr},
    {5001, "LinudixCamera", nullptr},
    {6001, "PanasonicCamera", nullptr},
    {7001, "SonyCamera", nullptr},
    {8001, "SpecoCamera", &buildMake<SpecoCamera>},
    {9001, "SamsungCameraNC102", &buildMake<SamsungCameraNC102>},
    {9002, "SamsungCameraNE100", &buildMake<SamsungCameraNE100>},
    {10001, "PelcoCamera", &buildMake<PelcoCamera>},
    {20001, "SercommCameraRC8020", nullptr},
    {20002, "SercommCameraRC8020", nullptr},
    {20003, "SercommCameraRC8020", nullptr},
    {20004, "SercommEncoderNV842", nullptr},
    {20005, "SercommCameraRC8020", nullptr},
    {90001, "SercommNV842PushCamera", nullptr},
    {90002, "SercommOC810PushCamera", nullptr},
    {100011, "CamtronCTNV100", &buildMake<CamtronCTNV100>},
    {100012, "CamtronCTNV400", &buildMake<CamtronCTNV400>},
    {100021, "GeoVisionVS04H", &buildMake<GeoVisionVS04H>},
    {101001, "Wowza", &buildMake<Wowza>},
};

}  // namespace

CameraCatalogue::Range CameraCatalogue::rangeOf(int id)
{
    if (id < kAfterArchive)
        return RANGE_ARCHIVE;
    if (id > kAfterArchive && id < kAfterModels)
        return RANGE_MODEL;
    if (id > kAfterModels && id < kAfterPush)
        return RANGE_PUSH;
    if (id > kAfterPush && id < kAfterEncoders)
        return RANGE_ENCODER;
    if (id > kAfterEncoders)
        return RANGE_STREAM_SERVER;
    return RANGE_NONE;
}

const CameraCatalogue::Entry* CameraCatalogue::find(int id)
{
    for (const Entry* e = begin(); e != end(); ++e)
        if (e->id == id)
            return e;
    return nullptr;
}

const CameraCatalogue::Entry* CameraCatalogue::begin()
{
    return kEntries;
}

const CameraCatalogue::Entry* CameraCatalogue::end()
{
    return kEntries + sizeof kEntries / sizeof kEntries[0];
}
