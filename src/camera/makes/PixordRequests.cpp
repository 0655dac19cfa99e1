/*
 * Holds the Pixord size words and request rows, indexed by the Sizes and Requests enums. size()
 * maps the holder's resolution text through one word row. configure() locks the holder, raises a
 * P4000 MJPEG frame rate below 1, fills Values with channel, fps, size and for the P4000 a delay,
 * then lets CameraMake::configure write the holder.
 */
#include "PixordRequests.h"

#include "BaseCameraDataHolder.h"
#include "CameraMake.h"
#include "Codes.h"

namespace {

// Rows follow the Sizes enum order.
const CameraMake::QualityWords kSizes[] = {
    /* P4000_FORMAT */ {"qsif", "sif", "full", "sif", "sif"},
    /* P415_SIZE */ {"qqvga", "qvga", "vga", "sxga", "qvga"},
    /* P416_SIZE */ {"qcif", "cif", "vga", "cif", "cif"},
};

// Rows follow the Requests enum order; P41x streams first send a set-up request with size, mode
// and fps.
const CameraMake::Requests kRequests[] = {
    /* P4000 */ {{CODEC_JPEG, nullptr, "images{channel}{size}"},
                 {CODEC_MJPEG, nullptr, "getimage?camera={channel}&delay={delay}&fmt={size}"},
                 {CODEC_MPEG4, nullptr, nullptr}},
    /* P41X */
    {{CODEC_JPEG, nullptr, "GetImage.cgi?CH={channel}"},
     {CODEC_MJPEG, "SetMultimedia.cgi?CH={channel}&Resolution={size}&Mode=mjpeg&Fps={fps}",
      "GetStream.cgi?Video={channel}"},
     {CODEC_MPEG4, "SetMultimedia.cgi?CH={channel}&Resolution={size}&Mode=mpeg4&Fps={fps}",
      "GetStream.cgi?Video={channel}"}},
};

// The P4000's delay divides by the frame rate: below this it is taken as this.
constexpr int kLeastP4000Fps = 1;

}  // namespace

std::string PixordRequests::size(Sizes sizes, const boost::weak_ptr<BaseCameraDataHolder>& holder)
{
    boost::shared_ptr<BaseCameraDataHolder> locked = holder.lock();
    // An expired holder gives sizeFor an empty text.
    return CameraMake::sizeFor(locked ? locked->resolutionText : std::string(), kSizes[sizes]);
}

int PixordRequests::delayOf(int fps)
{
    // Worked in double: fps 30 gives 1/0.3 = 3.33, truncated to 3; fps 1 gives 100; fps above 100
    // gives under 1, so 0.
    return static_cast<int>(1.0 / (fps * 0.01));
}

void PixordRequests::configure(Requests requests, const boost::weak_ptr<BaseCameraDataHolder>& holder,
                               const std::string& size)
{
    boost::shared_ptr<BaseCameraDataHolder> locked = holder.lock();
    if (!locked)
        return;
    // Writes into the holder's own resolution record, so the raised rate is what later readers
    // see; fps 0 becomes 1, giving delay 100.
    if (requests == P4000 && locked->codecType == CODEC_MJPEG && locked->resolution->fps < kLeastP4000Fps)
        locked->resolution->fps = kLeastP4000Fps;
    CameraMake::Values values;
    values.channel = locked->channel;
    values.fps = locked->resolution->fps;
    values.size = size;
    // Only the P4000 fills {delay}; for its other codecs an fps below 1 stays and no delay is set.
    if (requests == P4000 && values.fps >= kLeastP4000Fps)
        values.delay = delayOf(values.fps);
    CameraMake::configure(*locked, kRequests[requests], values);
}
