/*
 * A scripted RTSP camera built on ScriptedRtspPeer. answer gives the reply to each RTSP request,
 * and next gives the next bytes to send together with a pause, or an empty Burst when there is
 * nothing more. The pictures come from the time-coded H.264 recording, converted once to Annex B
 * and split into the NAL units of each picture. They go out through the video RtpPackets, with
 * optional PCMU audio and ONVIF metadata tracks announced in the SDP. A flood mode instead streams
 * one IDR unit that never ends, as FU-A fragments, for a set time.
 */
#include "ScriptedCamera.h"

#include <fstream>
#include <sstream>

#include <boost/filesystem.hpp>

extern "C" {
#include <libavutil/base64.h>
}

#include "AnnexBUnits.h"
#include "RecordingCache.h"
#include "TimeCodedRecording.h"

namespace {

// RTP clock of video (Hz) and the time between two pictures in its ticks.
constexpr std::uint32_t kVideoClock = 90000;
// With kFps at 25 this is 90000 / 25 = 3600 ticks, and kPictureMs is 40; integer division
// truncates any rate that does not divide evenly.
constexpr std::uint32_t kTicksPerPicture = kVideoClock / TimeCodedRecording::kFps;
constexpr int kPictureMs = 1000 / TimeCodedRecording::kFps;
// The flood: fragments a burst, and the pause after one, which keeps the
// rate near 32 MB/s (32 fragments of 1.4 kB a millisecond and a half).
constexpr int kFloodFragments = 32;
constexpr int kFloodPauseMs = 1;
// IDR slice header byte (nal_ref_idc 3, type 5).
constexpr std::uint8_t kIdrHeader = 0x65;

std::string base64(const std::string& bytes)
{
    // AV_BASE64_SIZE leaves room for a terminating zero, so the text is cut at the first zero and
    // keeps only the encoded characters.
    std::string text(AV_BASE64_SIZE(bytes.size()), '\0');
    av_base64_encode(&text[0], static_cast<int>(text.size()), reinterpret_cast<const std::uint8_t*>(bytes.data()),
                     static_cast<int>(bytes.size()));
    return text.substr(0, text.find('\0'));
}

int typeOf(const std::string& unit)
{
    // The low five bits of the first byte are the NAL unit type: 7 and 8 are parameter sets, 1 and
    // 5 are slices.
    return static_cast<unsigned char>(unit[0]) & 0x1f;
}

}  // namespace

// The peer calls back into answer and next, which read options_ and this camera's stream state.
ScriptedCamera::ScriptedCamera(const Options& options)
    : options_(options),
      peer_([this](const std::string& method, const std::string& uri) { return answer(method, uri); },
            [this] { return next(); })
{
}

const std::vector<std::vector<std::string>>& ScriptedCamera::pictures()
{
    // Built once, on first use, and shared by every camera; the initialisation of a function-local
    // static is thread-safe.
    static const std::vector<std::vector<std::string>> all = [] {
        const std::string recording = TimeCodedRecording::path(Recordings::H264);
        const std::string folder = boost::filesystem::path(recording).parent_path().string();
        // Cached beside the time-coded recording. ffmpeg copies the video without re-encoding and
        // writes it as a raw Annex B stream.
        const std::string annexB = RecordingCache::path(folder, "timecode-annexb.h264", [&recording] {
            return std::vector<std::string>{"-i", recording, "-c:v", "copy", "-bsf:v", "h264_mp4toannexb", "-f", "h264"};
        });
        std::ifstream in(annexB, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        const std::string stream = bytes.str();
        // Starts with one empty picture, and each slice (type 1 or 5) closes the current picture
        // and opens the next. So units before a slice join that slice's picture: SPS, PPS, IDR,
        // slice gives [[SPS, PPS, IDR], [slice], []].
        std::vector<std::vector<std::string>> pictures(1);
        ZOR::AnnexBUnits::split(reinterpret_cast<const std::uint8_t*>(stream.data()), stream.size(),
                                [&](const std::uint8_t* unit, std::size_t length) {
                                    pictures.back().emplace_back(reinterpret_cast<const char*>(unit), length);
                                    const int type = unit[0] & 0x1f;
                                    if (type == 1 || type == 5)
                                        pictures.emplace_back();
                                });
        // Drops the picture left open after the last slice, together with any units that came
        // after that slice.
        pictures.pop_back();
        return pictures;
    }();
    return all;
}

const std::string& ScriptedCamera::metadata()
{
    static const std::string text =
        "<?xml version=\"1.0\"?><tt:MetadataStream xmlns:tt=\"http://www.onvif.org/ver10/schema\">"
        "<tt:VideoAnalytics><tt:Frame UtcTime=\"2026-12-15T02:00:00Z\"/></tt:VideoAnalytics></tt:MetadataStream>";
    return text;
}

std::vector<std::string> ScriptedCamera::setups() const
{
    std::vector<std::string> targets;
    // Each request the peer recorded that starts with "SETUP " gives the rest of its text, in the
    // order received.
    for (const std::string& request : peer_.requests())
        if (request.compare(0, 6, "SETUP ") == 0)
            targets.push_back(request.substr(6));
    return targets;
}

ScriptedRtspPeer::Answer ScriptedCamera::answer(const std::string& method, const std::string& uri)
{
    ScriptedRtspPeer::Answer answer;
    if (method == "OPTIONS") {
        answer.headers = "Public: OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN, GET_PARAMETER\r\n";
    } else if (method == "DESCRIBE") {
        std::string sets;
        // sprop-parameter-sets is built from the SPS and PPS of the first picture, each base64
        // encoded and joined with commas.
        for (const std::string& unit : pictures().front())
            if (typeOf(unit) == 7 || typeOf(unit) == 8)
                sets += (sets.empty() ? "" : ",") + base64(unit);
        answer.headers = "Content-Type: application/sdp\r\n";
        answer.body = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=scripted camera\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                      "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
                      "a=fmtp:96 packetization-mode=1;sprop-parameter-sets=" +
                      sets + "\r\na=control:trackID=0\r\n";
        if (options_.audioTrack)
            answer.body += "m=audio 0 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=control:trackID=1\r\n";
        if (options_.dataTrack)
            answer.body +=
                "m=application 0 RTP/AVP 107\r\na=rtpmap:107 vnd.onvif.metadata/90000\r\na=control:trackID=2\r\n";
    } else if (method == "SETUP") {
        const std::size_t track = uri.rfind("trackID=");
        // The track id is read from the digits after the last "trackID="; a URI without one counts
        // as track 0, the video.
        const int id = track == std::string::npos ? 0 : std::atoi(uri.c_str() + track + 8);
        // Only the audio track can be refused, with the configured status; the reason text stays
        // "Not Found" whatever that status is.
        if (id == 1 && options_.audioSetupStatus != 200) {
            answer.status = options_.audioSetupStatus;
            answer.reason = "Not Found";
            return answer;
        }
        // Each track gets the even interleaved channel 2 × id: video 0, audio 2, metadata 4.
        answer = ScriptedRtspPeer::tcpSetup(2 * id);
    } else if (method == "PLAY") {
        // Methods other than these four get a default Answer.
        answer.headers = "Session: 4711\r\nRange: npt=0.000-\r\n";
    }
    return answer;
}

ScriptedRtspPeer::Burst ScriptedCamera::next()
{
    if (options_.floodSeconds > 0)
        return flood();
    ScriptedRtspPeer::Burst burst;
    burst.pauseMs = kPictureMs;
    // Stops at options_.pictures or at the recording's picture count, whichever is smaller.
    const std::size_t limit = std::min(options_.pictures, pictures().size());
    if (picture_ < limit) {
        const std::vector<std::string>& units = pictures()[picture_];
        for (std::size_t i = 0; i < units.size(); ++i)
            burst.bytes += video_.nalUnit(units[i], timestamp_, i + 1 == units.size());
        ++picture_;
    } else if (!options_.dataTrack) {
        return ScriptedRtspPeer::Burst();
    }
    if (options_.dataTrack)
        burst.bytes += data_.packet(metadata(), timestamp_, true);
    // The timestamp advances one picture interval per burst, including bursts that carry only
    // metadata.
    timestamp_ += kTicksPerPicture;
    return burst;
}

ScriptedRtspPeer::Burst ScriptedCamera::flood()
{
    ScriptedRtspPeer::Burst burst;
    burst.pauseMs = kFloodPauseMs;
    // Each part fills a whole packet: 1398 bytes plus the two FU bytes make kMaxPayload.
    const std::string part(RtpPackets::kMaxPayload - 2, '\x55');
    // The first flood burst sends the parameter sets, then the start fragment of an IDR unit.
    // Every later burst adds middle fragments of that same unit, so the unit is never completed.
    if (!flooding_) {
        flooding_ = true;
        // floodSeconds is turned into whole milliseconds, truncating, and the time counts from the
        // first flood burst, not from construction.
        floodEnd_ = Clock::now() + std::chrono::milliseconds(static_cast<long>(options_.floodSeconds * 1000));
        for (const std::string& unit : pictures().front())
            if (typeOf(unit) == 7 || typeOf(unit) == 8)
                burst.bytes += video_.nalUnit(unit, timestamp_, false);
        burst.bytes += video_.fragment(kIdrHeader, part, true, timestamp_);
        return burst;
    }
    // Once floodEnd_ has passed, an empty Burst is returned without an end fragment ever being
    // sent.
    if (Clock::now() >= floodEnd_)
        return ScriptedRtspPeer::Burst();
    for (int i = 0; i < kFloodFragments; ++i)
        burst.bytes += video_.fragment(kIdrHeader, part, false, timestamp_);
    return burst;
}
