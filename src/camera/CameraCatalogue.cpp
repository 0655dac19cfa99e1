/*
 * Lists every known CameraType id with the make class name and a builder that creates that make
 * for a holder. The three archive-server makes also receive the holder's time range start and end;
 * every other make is built from the holder alone through the buildCamera template. find scans the
 * table from begin to end, and rangeOf sorts any id into a band by plain numeric comparison,
 * whether or not the table lists it.
 */
#include "CameraCatalogue.h"

#include "AVIExportCamera.h"
#include "Axis4Camera.h"
#include "Axis5Camera.h"
#include "AxisServer.h"
#include "BaseCameraDataHolder.h"
#include "CameraType.h"
#include "CamtronCTNV100.h"
#include "CamtronCTNV400.h"
#include "FoscamCamera.h"
#include "GeoVisionVS04H.h"
#include "LinudixCamera.h"
#include "PanasonicCamera.h"
#include "PelcoCamera.h"
#include "PixordCameraP4000.h"
#include "PixordCameraP415.h"
#include "PixordCameraP416.h"
#include "ProxyCamera.h"
#include "SamsungCameraNC102.h"
#include "SamsungCameraNE100.h"
#include "SercommCameraRC8020.h"
#include "SercommEncoderNV842.h"
#include "SercommNV842PushCamera.h"
#include "SercommOC810PushCamera.h"
#include "SonyCamera.h"
#include "SpecoCamera.h"
#include "VaultorCamera.h"
#include "Wowza.h"
#include "ZavioCamera.h"
#include "ZavioF51XX.h"

namespace {

typedef boost::shared_ptr<BaseCameraDataHolder> HolderPtr;

// The archive makes keep their own copy of the holder's time range.
boost::shared_ptr<IAbstractCamera> buildVaultor(const HolderPtr& holder)
{
    // The holder is dereferenced here, so a builder must never be handed a null holder.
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

// A camera make needs nothing but its holder.
template <class Make>
boost::shared_ptr<IAbstractCamera> buildCamera(const HolderPtr& holder)
{
    // One instance of this template exists per make named in the table, so each make needs a
    // constructor that takes only the holder.
    return boost::shared_ptr<IAbstractCamera>(new Make(holder));
}

// Ids 20001, 20002, 20003 and 20005 all build SercommCameraRC8020, so one class can serve several
// ids. Because find stops at the first match, a repeated id would make any later row unreachable.
const CameraCatalogue::Entry kEntries[] = {
    {CAMERA_ARCHIVE, "VaultorCamera", &buildVaultor},
    {CAMERA_AVI_EXPORT, "AVIExportCamera", &buildAviExport},
    {CAMERA_ARCHIVE_PROXY, "ProxyCamera", &buildProxy},
    {1001, "Axis4Camera", &buildCamera<Axis4Camera>},
    {1002, "Axis5Camera", &buildCamera<Axis5Camera>},
    {1003, "AxisServer", &buildCamera<AxisServer>},
    {2001, "PixordCameraP4000", &buildCamera<PixordCameraP4000>},
    {2002, "PixordCameraP415", &buildCamera<PixordCameraP415>},
    {2003, "PixordCameraP416", &buildCamera<PixordCameraP416>},
    {3001, "ZavioCamera", &buildCamera<ZavioCamera>},
    {3002, "ZavioF51XX", &buildCamera<ZavioF51XX>},
    {4001, "FoscamCamera", &buildCamera<FoscamCamera>},
    {5001, "LinudixCamera", &buildCamera<LinudixCamera>},
    {6001, "PanasonicCamera", &buildCamera<PanasonicCamera>},
    {7001, "SonyCamera", &buildCamera<SonyCamera>},
    {8001, "SpecoCamera", &buildCamera<SpecoCamera>},
    {9001, "SamsungCameraNC102", &buildCamera<SamsungCameraNC102>},
    {9002, "SamsungCameraNE100", &buildCamera<SamsungCameraNE100>},
    {10001, "PelcoCamera", &buildCamera<PelcoCamera>},
    {20001, "SercommCameraRC8020", &buildCamera<SercommCameraRC8020>},
    {20002, "SercommCameraRC8020", &buildCamera<SercommCameraRC8020>},
    {20003, "SercommCameraRC8020", &buildCamera<SercommCameraRC8020>},
    {20004, "SercommEncoderNV842", &buildCamera<SercommEncoderNV842>},
    {20005, "SercommCameraRC8020", &buildCamera<SercommCameraRC8020>},
    {90001, "SercommNV842PushCamera", &buildCamera<SercommNV842PushCamera>},
    {90002, "SercommOC810PushCamera", &buildCamera<SercommOC810PushCamera>},
    {100011, "CamtronCTNV100", &buildCamera<CamtronCTNV100>},
    {100012, "CamtronCTNV400", &buildCamera<CamtronCTNV400>},
    {100021, "GeoVisionVS04H", &buildCamera<GeoVisionVS04H>},
    {101001, "Wowza", &buildCamera<Wowza>},
};

}  // namespace

// Both bounds are strict, so each boundary falls through to RANGE_NONE. For example, 999, 90000,
// 100000 and 101000 give none, while 90001 gives push and 101001 gives stream server. There is no
// lower bound, so a negative id counts as archive.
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
    // This is a linear scan in table order, so the rows need no sorting.
    for (const Entry* e = begin(); e != end(); ++e)
        if (e->id == id)
            return e;
    // Unknown ids come back null, and callers must check before using build.
    return nullptr;
}

const CameraCatalogue::Entry* CameraCatalogue::begin()
{
    return kEntries;
}

const CameraCatalogue::Entry* CameraCatalogue::end()
{
    // One past the last row, computed from the array's size, so adding a row needs no count to be
    // updated.
    return kEntries + sizeof kEntries / sizeof kEntries[0];
}
