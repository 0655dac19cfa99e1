#include "RtspPaths.h"

#include <cstdio>
#include <sstream>

#include "BaseCameraDataHolder.h"
#include "Codes.h"
#include "UrlText.h"

namespace {

using T = CameraTables;
using M = RtspPathMake;

// The RTSP channel whose stream is the camera's second (smaller) one.
constexpr int kSecondStreamChannel = 2;
// The Camtron channel whose stream carries the microphone when audio is on.
constexpr int kAudioChannel = 1;
// GeoVision's RTSP path: the input index, three digits, zero-filled.
const char* const kGeoVisionSdp = "CH%03d.sdp";
// Room for kGeoVisionSdp with any int.
constexpr std::size_t kGeoVisionSdpSize = 32;

std::string decimal(int value)
{
    std::ostringstream out;
    out << value;
    return out.str();
}

std::string pelco(const BaseCameraDataHolder& h)
{
    return "stream" + decimal(h.channel);
}

std::string speco(const BaseCameraDataHolder& h)
{
    return "Ch" + decimal(h.channel);
}

std::string samsung(const BaseCameraDataHolder& h)
{
    switch (h.codecType) {
    case CODEC_MJPEG:
        // The protocol the holder held when it was configured.
        return h.protocol == T::kProtocolNames[T::PROTOCOL_RTSP] ? "jpeg" : "";
    case CODEC_MPEG4:
        return "mpeg4";
    case CODEC_H264:
        return h.channel == kSecondStreamChannel ? "h264_2" : "h264";
    default:
        return "";
    }
}

std::string camtron(const BaseCameraDataHolder& h)
{
    if (h.codecType != CODEC_H264)
        return "";
    std::string path = "video" + decimal(h.inputIndex);
    if (h.channel == kSecondStreamChannel)
        path += "s";
    // "+" is literal in the path: the encoder's name for the stream with audio.
    if (h.channel == kAudioChannel && h.audioEnabled)
        path += "+audio1";
    return path;
}

std::string geoVision(const BaseCameraDataHolder& h)
{
    switch (h.codecType) {
    case CODEC_JPEG:
    case CODEC_MJPEG:
        return "PictureCatch.cgi?channel=" + decimal(h.inputIndex);
    case CODEC_H264: {
        char path[kGeoVisionSdpSize];
        std::snprintf(path, sizeof path, kGeoVisionSdp, h.inputIndex);
        return path;
    }
    default:
        return "";
    }
}

std::string wowza(const BaseCameraDataHolder& h)
{
    return RtspPaths::streamServerPath(h.appName, h.streamName);
}

// A path's own "/" separates segments; every segment is encoded.
std::string pathSegments(const std::string& path)
{
    std::string out;
    std::size_t from = 0;
    for (;;) {
        const std::size_t slash = path.find('/', from);
        out += RtspPaths::pathSegment(path.substr(from, slash - from));
        if (slash == std::string::npos)
            return out;
        out += '/';
        from = slash + 1;
    }
}

}  // namespace

const M::Row RtspPaths::kPelco = {"PelcoCamera", M::PROTOCOL_ALWAYS_RTSP, T::TRANSPORT_UDP, M::PORT_ADMIN_FOR_JPEG, &pelco};
const M::Row RtspPaths::kSpeco = {"SpecoCamera", M::PROTOCOL_ALWAYS_RTSP, T::TRANSPORT_TCP, M::PORT_ADMIN_FOR_JPEG, &speco};
const M::Row RtspPaths::kSamsungNC102 = {"SamsungCameraNC102", M::PROTOCOL_BY_CODEC, T::TRANSPORT_UDP,
                                         M::PORT_ADMIN_FOR_JPEG, &samsung};
const M::Row RtspPaths::kSamsungNE100 = {"SamsungCameraNE100", M::PROTOCOL_BY_CODEC, T::TRANSPORT_UDP,
                                         M::PORT_ADMIN_FOR_JPEG, &samsung};
const M::Row RtspPaths::kCamtronCTNV100 = {"CamtronCTNV100", M::PROTOCOL_BY_CODEC, T::TRANSPORT_UDP,
                                           M::PORT_ADMIN_FOR_JPEG, &camtron};
const M::Row RtspPaths::kCamtronCTNV400 = {"CamtronCTNV400", M::PROTOCOL_BY_CODEC, T::TRANSPORT_UDP,
                                           M::PORT_ADMIN_FOR_JPEG, &camtron};
const M::Row RtspPaths::kGeoVisionVS04H = {"GeoVisionVS04H", M::PROTOCOL_BY_CODEC, T::TRANSPORT_UDP,
                                           M::PORT_ADMIN_FOR_JPEG, &geoVision};
const M::Row RtspPaths::kWowza = {"Wowza", M::PROTOCOL_BY_CODEC, T::TRANSPORT_TCP, M::PORT_RESTREAM, &wowza};

std::string RtspPaths::pathSegment(const std::string& value)
{
    if (value == "." || value == "..")
        return value == "." ? "%2E" : "%2E%2E";
    // UrlText keeps a "+" only as a space's stand-in; in a path a space is "%20".
    std::string out;
    for (char c : ZOR::UrlText::encode(value))
        out += c == '+' ? std::string("%20") : std::string(1, c);
    return out;
}

std::string RtspPaths::streamServerPath(const std::string& appName, const std::string& streamName)
{
    std::ostringstream out;
    if (!appName.empty())
        out << pathSegments(appName);
    if (!streamName.empty())
        out << "/" << pathSegments(streamName);
    return out.str();
}
