/*
 * Gives the four HTTP picture makes their size words and requests. A make's words and requests are
 * picked by the Make enum. size() locks the weak holder and passes its resolution text, with the
 * make's quality words, to CameraMake::sizeFor. configure() locks it again, gathers channel and
 * size into Values, and lets CameraMake::configure write the holder from the make's request rows.
 * The tables are indexed by the enum, so rows stay in FOSCAM, LINUDIX, PANASONIC, SONY order.
 */
#include "HttpPictureRequests.h"

#include "BaseCameraDataHolder.h"
#include "CameraMake.h"
#include "Codes.h"

namespace {

// One make's size words and its request rows for JPEG, MJPEG and MPEG-4.
struct MakeTable {
    // Foscam's are the camera's own resolution codes, not picture sizes.
    CameraMake::QualityWords sizes;
    CameraMake::Requests requests;
};

const MakeTable& tableOf(HttpPictureRequests::Make make)
{
    // Shared by Linudix, Panasonic and Sony; Sony's requests carry no {size}, so its words reach
    // no URL.
    static const CameraMake::QualityWords kPictureSizes = {"320x240", "320x240", "640x480", "320x240", "320x240"};
    // Built once, on first call; the MPEG-4 rows name no request, so that codec is accepted
    // without a stream to fetch.
    static const MakeTable kTables[] = {
        // FOSCAM
        {{"8", "8", "32", "8", "8"},
         {{CODEC_JPEG, nullptr, "snapshot.cgi"},
          {CODEC_MJPEG, nullptr, "videostream.cgi?resolution={size}"},
          {CODEC_MPEG4, nullptr, nullptr}}},
        // LINUDIX
        {kPictureSizes,
         {{CODEC_JPEG, nullptr, "cgi-bin/image_up.cgi?camera={channel}"},
          {CODEC_MJPEG, nullptr, "cgi-bin/videostream.cgi?video={channel}&resolution={size}"},
          {CODEC_MPEG4, nullptr, nullptr}}},
        // PANASONIC: the JPEG playback filter takes single pictures from the
        // motion-JPEG page.
        {kPictureSizes,
         {{CODEC_JPEG, nullptr, "nphMotionJpeg?Resolution={size}"},
          {CODEC_MJPEG, nullptr, "nphMotionJpeg?Resolution={size}"},
          {CODEC_MPEG4, nullptr, nullptr}}},
        // SONY: the resolution text plays no part.
        {kPictureSizes,
         {{CODEC_JPEG, nullptr, "oneshotimage.jpg"}, {CODEC_MJPEG, nullptr, "image"}, {CODEC_MPEG4, nullptr, nullptr}}},
    };
    // The enum value is the row index.
    return kTables[make];
}

}  // namespace

std::string HttpPictureRequests::size(Make make, const boost::weak_ptr<BaseCameraDataHolder>& holder)
{
    // The holder may already be gone.
    boost::shared_ptr<BaseCameraDataHolder> locked = holder.lock();
    // An expired holder gives sizeFor an empty text rather than failing.
    return CameraMake::sizeFor(locked ? locked->resolutionText : std::string(), tableOf(make).sizes);
}

void HttpPictureRequests::configure(Make make, const boost::weak_ptr<BaseCameraDataHolder>& holder)
{
    boost::shared_ptr<BaseCameraDataHolder> locked = holder.lock();
    // Without a holder there is nothing to write.
    if (!locked)
        return;
    CameraMake::Values values;
    values.channel = locked->channel;
    // size() locks the holder again; it is still held by locked, so it cannot expire between the
    // two calls.
    values.size = size(make, holder);
    // CameraMake fills {channel} and {size} in the make's rows.
    CameraMake::configure(*locked, tableOf(make).requests, values);
}
