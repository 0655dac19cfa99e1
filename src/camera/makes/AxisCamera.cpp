/*
 * Defines the Axis family's picture sizes and request tables. configureAs collects the channel,
 * the frame rate and a size taken through the virtual GetResolution. It then picks the request
 * table by model and hands both to CameraMake::configure. The video server alone switches tables
 * when the resolution text is exactly "low".
 */
#include "AxisCamera.h"

#include "BaseCameraDataHolder.h"
#include "CameraMake.h"
#include "CameraTables.h"
#include "Codes.h"

namespace {

// Rows follow the Model enum order, because sizeOf indexes this array by model. Columns are low,
// medium, high, mega and other; for example, AXIS5 with "medium" gives "CIF".
const CameraMake::QualityWords kSizes[] = {
    /* AXIS */ {"160x120", "320x240", "640x480", "1280x960", "320x240"},
    /* AXIS4 */ {"160x120", "320x240", "640x480", "1280x960", "320x240"},
    /* AXIS5 */ {"160x120", "CIF", "640x480", "1280x1024", "320x240"},
    /* AXIS_SERVER */ {"176x112", "352x288", "704x480", "352x288", "352x288"},
};

const CameraMake::RequestRow kJpeg = {CODEC_JPEG, nullptr, "axis-cgi/jpg/image.cgi?camera={channel}&resolution={size}"};
const CameraMake::RequestRow kMjpeg = {CODEC_MJPEG, nullptr,
                                       "axis-cgi/mjpg/video.cgi?camera={channel}&fps={fps}&resolution={size}"};
const char* const kMpeg4Stream = "mpeg4/media.amp?videocodec=mpeg4&camera={channel}&resolution={size}&fps={fps}";

// Covers JPEG and MJPEG only, so an MPEG-4 or H.264 holder on the plain Axis make ends up with no
// filter and empty requests.
const CameraMake::Requests kBase = {kJpeg, kMjpeg};

// Before streaming, the MPEG-4 setup request writes the chosen size into the camera's image
// parameters.
const CameraMake::Requests kAxis4 = {
    kJpeg,
    kMjpeg,
    {CODEC_MPEG4, "axis-cgi/admin/param.cgi?action=update&root.Image.I0.Appearance.Resolution={size}", kMpeg4Stream},
};

const CameraMake::Requests kAxis5 = {
    kJpeg,
    kMjpeg,
    {CODEC_MPEG4, nullptr, kMpeg4Stream},
    {CODEC_H264, nullptr, "axis-media/media.amp?videocodec=h264&camera={channel}&resolution={size}&fps={fps}"},
};

// The video server, with the resolution text other than "low".
const CameraMake::Requests kServer = {kJpeg, kMjpeg, {CODEC_MPEG4, nullptr, nullptr}};

// The video server with "low": half-size pictures are set on the server and
// the stream names no size.
const char* const kServerHalfSize =
    "this_server/ServerManager.srv?servermanager_do=set_variables&conf_Image{channel}_Resolution=halfsize";
// The MPEG-4 row with null requests still matches, so an MPEG-4 holder gets its filter but empty
// setup and stream requests.
const CameraMake::Requests kServerLow = {
    {CODEC_JPEG, kServerHalfSize, "axis-cgi/jpg/image.cgi?camera={channel}"},
    {CODEC_MJPEG, kServerHalfSize, "axis-cgi/mjpg/video.cgi?camera={channel}&fps={fps}"},
    {CODEC_MPEG4, nullptr, nullptr},
};

}  // namespace

AxisCamera::AxisCamera(boost::shared_ptr<BaseCameraDataHolder> holder) : IAbstractCamera(holder) {}

void AxisCamera::Configure()
{
    configureAs(AXIS);
}

void AxisCamera::configureAs(Model model)
{
    boost::shared_ptr<BaseCameraDataHolder> holder = holder_.lock();
    // Once the holder is gone, configuring does nothing.
    if (!holder)
        return;
    CameraMake::Values values;
    values.channel = holder->channel;
    // Dereferences the holder's resolution, so it must be set before Configure runs.
    values.fps = holder->resolution->fps;
    // Virtual, so a derived make's own size row fills "{size}"; for example, Axis5Camera with
    // "medium" fills "CIF".
    values.size = GetResolution();
    // The order matches Model. The "low" test is evaluated for every model, but only the
    // AXIS_SERVER entry uses it.
    const CameraMake::Requests* tables[] = {&kBase, &kAxis4, &kAxis5,
                                            holder->resolutionText == "low" ? &kServerLow : &kServer};
    CameraMake::configure(*holder, *tables[model], values);
}

std::string AxisCamera::sizeOf(Model model)
{
    boost::shared_ptr<BaseCameraDataHolder> holder = holder_.lock();
    // An empty text matches no quality word, so a holder that is gone yields the row's other
    // column.
    return CameraMake::sizeFor(holder ? holder->resolutionText : std::string(), kSizes[model]);
}

std::string AxisCamera::GetResolution()
{
    return sizeOf(AXIS);
}

std::string AxisCamera::GetHeaderDelimiter()
{
    return "\r\n\r\n";
}

std::string AxisCamera::GetProtocol(const std::string& codecName)
{
    return protocolByCodec(codecName);
}

std::string AxisCamera::GetTransport(const std::string&)
{
    // UDP is given even for JPEG and MJPEG, which travel over HTTP.
    return CameraTables::kTransportNames[CameraTables::TRANSPORT_UDP];
}
