/*
 * Turns the page's key-value description text into a CameraDescription. Keys are read through
 * CKeyValue, while the url and time values are read by a scan of its own that keeps colons. When
 * no video port is given, the codec picks one, and the camera type sets the time range. The
 * BaseCameraDataHolder is then built and its CreateCamera called; only after that are the audio
 * codec name and any protocol or transport override applied, the latter checked against
 * CameraTables' name lists. summary reads the finished holder back as one log line.
 */
#include "CameraDescription.h"

#include <stdexcept>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "CKeyValue.h"
#include "CameraCatalogue.h"
#include "CameraTables.h"
#include "CameraType.h"
#include "CodecTable.h"
#include "Codes.h"
#include "FrameworkLog.h"
#include "IsoTimeText.h"

namespace {

using boost::posix_time::ptime;

// The archive proxy's start and seek position.
const ptime kEpoch(boost::gregorian::date(1970, 1, 1));
// The default start and end, used when an archive gives no starttime or endtime and for the types
// that set no range; both fall one second past midnight.
const ptime kEarliest(boost::gregorian::date(1999, 1, 1), boost::posix_time::seconds(1));
const ptime kLatest(boost::gregorian::date(2199, 1, 1), boost::posix_time::seconds(1));

// The whole value of the last entry of the key, ":" included: a time holds
// colons, which end every other value.
std::string wholeValue(const std::string& text, const std::string& key)
{
    // Each matching entry overwrites the last one, so the last entry wins; the result stays empty
    // when the key is absent or has no value.
    std::string value;
    std::size_t start = 0;
    while (start < text.size()) {
        // Entries are split at '&', newline or carriage return; the final entry runs to the end of
        // the text.
        std::size_t end = text.find_first_of("&\n\r", start);
        if (end == std::string::npos)
            end = text.size();
        std::string entry = text.substr(start, end - start);
        start = end + 1;
        // The name ends at the first '=' or ':'; an entry that begins with one has no name and is
        // skipped. The name is lower-cased, so key must be given in lower case.
        std::size_t cut = entry.find_first_of("=:");
        if (cut == std::string::npos || cut == 0)
            continue;
        std::string name = entry.substr(0, cut);
        for (char& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // All separators in a row are skipped. Example: "starttime=2012-03-04T05:06:07" gives
        // "2012-03-04T05:06:07" with its colons, and "url=:x" gives "x".
        std::size_t from = entry.find_first_not_of("=:", cut);
        if (name == key && from != std::string::npos)
            value = entry.substr(from);
    }
    return value;
}

// ISO 8601 extended text ("2012-03-04T05:06:07"); empty gives the fallback.
ptime isoTime(const std::string& src, const char* key, const ptime& fallback)
{
    std::string text = wholeValue(src, key);
    if (text.empty())
        return fallback;
    // The plausibility check runs before boost's parser so that refused text still names the key;
    // the parser's own exceptions are rethrown as invalid_argument with the key and their message.
    if (!IsoTimeText::plausible(text))
        throw std::invalid_argument(std::string("Malformed time in ") + key);
    ptime parsed;
    try {
        parsed = boost::posix_time::from_iso_extended_string(text);
    } catch (const std::exception& e) {
        throw std::invalid_argument(std::string("Malformed time in ") + key + ": " + e.what());
    }
    // Not-a-date-time and the infinities are refused too, so every returned value is a real time.
    if (parsed.is_special())
        throw std::invalid_argument(std::string("Malformed time in ") + key);
    return parsed;
}

// A name from the table, else the value already held (with a warning).
template <std::size_t N>
std::string knownName(const std::string& asked, const std::string& held, const char* const (&names)[N],
                      const char* what)
{
    // "NONE" is parse's default for an absent key, so an absent protocol or transport keeps the
    // held value without a warning.
    if (asked == "NONE")
        return held;
    // The match is exact and case-sensitive: "rtsp" is not "RTSP".
    for (const char* name : names)
        if (asked == name)
            return asked;
    FBLOG_WARN("unknown stream " << what << " in the page's description; the camera's own is kept");
    return held;
}

// Which keys would have given the video port, for the set-up failure's line.
std::string missingPortKeys(const std::string& codec)
{
    // A JPEG codec lands on the default line, since its port comes from admin_port rather than a
    // codec key.
    switch (CameraDescription::codecTypeFromName(codec)) {
    case CODEC_MJPEG: return "no video_port or mjpeg_port for codec MJPEG";
    case CODEC_MPEG4: return "no video_port or mpeg4_port for codec MPEG4";
    case CODEC_H264: return "no video_port or h264_port for codec H264";
    default: return "no video_port, and the codec key names no video codec (JPEG, MJPEG, MPEG4 or H264)";
    }
}

}  // namespace

int CameraDescription::codecTypeFromName(const std::string& name)
{
    // A name with no table row gives CODEC_NONE.
    const CodecTable::Row* row = CodecTable::findName(name);
    return row ? row->type : CODEC_NONE;
}

std::string CameraDescription::summary() const
{
    const CameraCatalogue::Entry* entry = CameraCatalogue::find(cameraType);
    // The transport appears only for protocols starting with "RTSP": "RTSP over TCP", but plain
    // "HTTP". The username and password are never read here.
    std::string text = std::string(entry && entry->className ? entry->className : "unknown make") + ", type " +
                       std::to_string(cameraType) + ", " + holder->protocol +
                       (holder->protocol.rfind("RTSP", 0) == 0 ? " over " + holder->transport : std::string()) +
                       ", codec " + (holder->codecName.empty() ? "none" : holder->codecName) + ", host " + holder->url +
                       ", admin port " + std::to_string(holder->adminPort) + ", video port " +
                       std::to_string(holder->videoPort);
    return text;
}

CameraDescription CameraDescription::parse(const std::string& text, bool clip, ptime clipStart, ptime clipEnd)
{
    CKeyValue keys(text);
    CameraDescription d;

    std::string compname = keys.get("compname");
    std::string camsite = keys.get("camsite");
    std::string camname = keys.get("camname");
    // Example: camname "7" gives "Camera7".
    d.cameraName = "Camera" + camname;
    if (clip) {
        d.cameraType = CAMERA_AVI_EXPORT;
    } else {
        (void)keys.get("type");  // required
        d.cameraType = keys.getInt("type", CAMERA_ARCHIVE);
    }
    std::string url = keys.get("url");
    // A value ends at ':', so "host:8080" would quietly lose its port: say so
    // rather than reach another port than the page meant. The text itself is
    // not repeated, as it may hold a login.
    if (wholeValue(text, "url") != url)
        throw std::invalid_argument("Invalid camera address: url must be a bare host name or IP address; give the "
                                    "port in admin_port, video_port or the codec's port key");
    std::string codec = keys.get("codec");

    int adminPort = keys.getInt("admin_port", 80);
    int videoPort = keys.getInt("video_port", -1);
    int audioPort = keys.getInt("audio_port", 554);
    int mjpegPort = keys.getInt("mjpeg_port", -1);
    int mpeg4Port = keys.getInt("mpeg4_port", -1);
    int h264Port = keys.getInt("h264_port", -1);
    // Example: with no video_port and codec "H264", h264_port 8554 becomes the video port; with
    // "JPEG" the admin port (80 by default) does. If the port is still negative, parse throws.
    if (videoPort < 0) {
        switch (codecTypeFromName(codec)) {
        case CODEC_JPEG: videoPort = adminPort; break;
        case CODEC_MJPEG: videoPort = mjpegPort; break;
        case CODEC_MPEG4: videoPort = mpeg4Port; break;
        case CODEC_H264: videoPort = h264Port; break;
        default: break;
        }
        if (videoPort < 0)
            throw std::runtime_error("Insufficient parameters: " + missingPortKeys(codec));
    }
    // The chosen port is kept here before the holder is built, whatever the holder later does with
    // its own.
    d.videoPort = videoPort;

    int restreamPort = keys.getInt("restream_port", 9003);
    int encoder = keys.getInt("encoder", 1);
    std::string protocol = keys.get("protocol", "NONE");
    std::string transport = keys.get("transport", "NONE");
    std::string username = keys.get("username", "");
    std::string password = keys.get("password", "");
    std::string audio = keys.get("audio", "disable");
    std::string audioCodec = keys.get("audioCodecStr", "G726-32");
    int channel = keys.getInt("channel", 1);
    d.fps = keys.getInt("fps", 30);
    d.gopsize = keys.getInt("gopsize", 30);
    std::string resolution = keys.get("resolution", "704x480");
    std::string appName = keys.get("appName", "live");
    std::string streamName = keys.get("streamName", "1.stream");
    std::string ssl = keys.get("ssl", "false");
    // Only "1", "yes" and "true" turn SSL on; "TRUE" or anything else leaves it off.
    d.ssl = ssl == "1" || ssl == "yes" || ssl == "true";

    // An archive reads its range from the raw text so that colons survive. A clip takes the
    // caller's range. A proxy starts at the epoch and keeps the default end. Any other type keeps
    // both defaults and leaves archiveStart and seekPosition unset.
    ptime start = kEarliest, end = kLatest;
    switch (d.cameraType) {
    case CAMERA_ARCHIVE:
        start = isoTime(text, "starttime", kEarliest);
        end = isoTime(text, "endtime", kLatest);
        d.archiveStart = start;
        d.seekPosition = start;
        break;
    case CAMERA_AVI_EXPORT:
        start = clipStart;
        end = clipEnd;
        break;
    case CAMERA_ARCHIVE_PROXY:
        start = kEpoch;
        d.seekPosition = kEpoch;
        break;
    default:
        break;
    }

    // Only the exact text "enable" turns audio on; the holder gets it as 1 or 0.
    bool audioOn = audio == "enable";
    d.holder.reset(new BaseCameraDataHolder(compname, camsite, camname, d.cameraType, url, adminPort, videoPort,
                                            audioPort, restreamPort, username, password, codec, start, end, channel,
                                            d.fps, d.gopsize, resolution, audioOn ? 1 : 0, encoder, appName,
                                            streamName, 0, "000000000000"));
    // Errors thrown by CreateCamera propagate, so no description is returned. The audio codec and
    // the protocol and transport are set only after it runs, so knownName falls back to the values
    // the holder holds after CreateCamera.
    d.holder->CreateCamera();
    if (audioOn)
        d.holder->audioCodecName = audioCodec;
    // The override runs when either key is given; the other one keeps the holder's value, because
    // knownName returns the held value for "NONE".
    if (protocol != "NONE" || transport != "NONE")
        d.holder->SetProtocolTransport(
            knownName(protocol, d.holder->protocol, CameraTables::kProtocolNames, "protocol"),
            knownName(transport, d.holder->transport, CameraTables::kTransportNames, "transport"));
    return d;
}
