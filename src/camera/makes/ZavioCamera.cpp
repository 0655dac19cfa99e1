/*
 * Configures Zavio cameras from a request table chosen by model. The frame rate comes from the
 * holder's resolution, and the picture size from the holder's resolution text matched against
 * kSizes. Configure and ZavioF51XX::Configure both go through configureAs, which differs only in
 * the table it picks. GetResolution runs inside configureAs and locks the holder a second time.
 */
#include "ZavioCamera.h"

#include "BaseCameraDataHolder.h"
#include "CameraTables.h"
#include "Codes.h"

namespace {

// Picture sizes handed to CameraMake::sizeFor with the holder's resolution text; "320x240" appears
// twice.
const CameraMake::QualityWords kSizes = {"160x120", "320x240", "640x480", "1280x960", "320x240"};

// Each set-up text joins two parameter updates with ";". The MJPEG set-up turns the camera's RTSP
// server off, while the MPEG-4 and H.264 set-ups turn it on.
const CameraMake::Requests kZavio = {
    {CODEC_JPEG, "cgi-bin/operator/param?action=update&Image.I0.MJPEG.Resolution={size}", "jpg/image.jpg"},
    {CODEC_MJPEG,
     "cgi-bin/admin/param?action=update&General.Network.RTSP.Enabled=0;"
     "cgi-bin/operator/param?action=update&Image.I0.MJPEG.FPS={fps}&Image.I0.MJPEG.Resolution={size}",
     "video.mjpg"},
    {CODEC_MPEG4,
     "cgi-bin/admin/param?action=update&General.Network.RTSP.Enabled=1;"
     "cgi-bin/operator/param?action=update&Image.I0.MPEG4.FPS={fps}&Image.I0.MPEG4.Resolution={size}",
     "video.mp4"},
    {CODEC_H264,
     "cgi-bin/admin/param?action=update&General.Network.RTSP.Enabled=1;"
     "cgi-bin/operator/param?action=update&Image.I0.H264.FPS={fps}&Image.I0.H264.Resolution={size}",
     "video.h264"},
};

// Same as kZavio except that its MJPEG set-up turns RTSP on. The other rows are copied by index,
// so reordering kZavio changes this table too.
const CameraMake::Requests kZavioF51XX = {
    kZavio[0],
    {CODEC_MJPEG,
     "cgi-bin/admin/param?action=update&General.Network.RTSP.Enabled=1;"
     "cgi-bin/operator/param?action=update&Image.I0.MJPEG.FPS={fps}&Image.I0.MJPEG.Resolution={size}",
     "video.mjpg"},
    kZavio[2],
    kZavio[3],
};

}  // namespace

ZavioCamera::ZavioCamera(boost::shared_ptr<BaseCameraDataHolder> holder) : IAbstractCamera(holder) {}

void ZavioCamera::Configure()
{
    configureAs(ZAVIO);
}

void ZavioCamera::configureAs(Model model)
{
    boost::shared_ptr<BaseCameraDataHolder> holder = holder_.lock();
    if (!holder)
        return;
    CameraMake::Values values;
    values.fps = holder->resolution->fps;
    values.size = GetResolution();
    // ZAVIO picks kZavio, and any other model picks kZavioF51XX.
    CameraMake::configure(*holder, model == ZAVIO ? kZavio : kZavioF51XX, values);
}

std::string ZavioCamera::GetHeaderDelimiter()
{
    return "\r\n\r\n";
}

std::string ZavioCamera::GetProtocol(const std::string& codecName)
{
    return protocolByCodec(codecName);
}

std::string ZavioCamera::GetTransport(const std::string&)
{
    // "UDP" for every codec, whatever its protocol.
    return CameraTables::kTransportNames[CameraTables::TRANSPORT_UDP];
}

std::string ZavioCamera::GetResolution()
{
    boost::shared_ptr<BaseCameraDataHolder> holder = holder_.lock();
    // A dead holder passes an empty resolution text.
    return CameraMake::sizeFor(holder ? holder->resolutionText : std::string(), kSizes);
}
