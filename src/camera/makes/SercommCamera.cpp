/*
 * Configures the Sercomm cameras and encoders from one request table in two variants. Configure
 * locks the holder, picks the audio variant when the audio flag equals kAudioOn, and fills channel
 * and size. It hands the rows to CameraMake::configure, then adds an audio frame filter for H.264
 * with audio. Push variants change only the protocol.
 */
#include "SercommCamera.h"

#include "BaseCameraDataHolder.h"
#include "CAudioFrameFilter.h"
#include "CameraMake.h"
#include "CameraTables.h"
#include "Codes.h"

namespace {

// The size number of single pictures.
const CameraMake::QualityWords kSizes = {"1", "2", "3", "2", "2"};

// Shared by both variants; only the picture request carries a size, quality fixed at 3.
const CameraMake::RequestRow kJpeg = {CODEC_JPEG, nullptr, "img/snapshot.cgi?size={size}&quality=3"};
// The MJPEG request takes neither channel nor size.
const CameraMake::RequestRow kMjpeg = {CODEC_MJPEG, nullptr, "img/video.mjpeg"};

// Without audio, MPEG-4 and H.264 ask for video.sav.
const CameraMake::Requests kVideoOnly = {
    kJpeg,
    kMjpeg,
    {CODEC_MPEG4, nullptr, "img/video.sav?channel={channel}"},
    {CODEC_H264, nullptr, "img/video.sav?channel={channel}"},
};

// With audio, MPEG-4 and H.264 ask for media.sav instead.
const CameraMake::Requests kWithAudio = {
    kJpeg,
    kMjpeg,
    {CODEC_MPEG4, nullptr, "img/media.sav?channel={channel}"},
    {CODEC_H264, nullptr, "img/media.sav?channel={channel}"},
};

// The holder's audio-enabled flag when audio is on.
constexpr int kAudioOn = 1;

}  // namespace

SercommCamera::SercommCamera(boost::shared_ptr<BaseCameraDataHolder> holder) : IAbstractCamera(holder) {}

void SercommCamera::Configure()
{
    boost::shared_ptr<BaseCameraDataHolder> holder = holder_.lock();
    if (!holder)
        return;
    // Only the exact value 1 counts as on; any other value picks the video-only rows.
    const bool audio = holder->audioEnabled == kAudioOn;
    CameraMake::Values values;
    values.channel = holder->channel;
    // The size word fills {size} in the picture request only.
    values.size = CameraMake::sizeFor(holder->resolutionText, kSizes);
    CameraMake::configure(*holder, audio ? kWithAudio : kVideoOnly, values);
    // MPEG-4 with audio gets the media request but no audio filter.
    if (audio && holder->codecType == CODEC_H264)
        holder->audioFilter.reset(new CAudioFrameFilter(holder->filterOption));
}

std::string SercommCamera::GetHeaderDelimiter()
{
    // Headers end at a CRLF blank line.
    return "\r\n\r\n";
}

std::string SercommCamera::GetProtocol(const std::string& codecName)
{
    // Protocol follows the codec name.
    return protocolByCodec(codecName);
}

std::string SercommCamera::GetTransport(const std::string&)
{
    // TCP for every codec name.
    return CameraTables::kTransportNames[CameraTables::TRANSPORT_TCP];
}
