/*
 * Checks CameraDescription::parse, which reads a camera from key=value entries split by '&' or
 * line breaks and fills a holder plus player settings, throwing with a message when something is
 * missing or malformed. The local parse helper always passes the same clip window, and failure
 * turns a thrown exception into its text, or "" on success, so each check can compare strings.
 * Cases build on kBase and append a tail that adds keys or repeats one; the last value of a
 * repeated key wins.
 */
#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "CameraDescription.h"

namespace {

using boost::posix_time::ptime;
using boost::posix_time::time_from_string;

// Holds every key parse requires but no MJPEG port, so it fails alone; tails add the port or
// replace codec.
const std::string kBase = "compname=a&camsite=b&camname=7&type=0&url=10.0.0.5&codec=MJPEG";

CameraDescription parse(const std::string& text, bool clip = false)
{
    // Only a clip takes its time range from these two times; other camera types ignore them.
    return CameraDescription::parse(text, clip, time_from_string("2012-03-04 05:06:10"),
                                    time_from_string("2012-03-04 05:07:10"));
}

// The failure text of a description, or "" when it parses.
std::string failure(const std::string& text)
{
    // Only std::exception is caught, so any other thrown type would end the test.
    try {
        parse(text);
        return "";
    } catch (const std::exception& e) {
        return e.what();
    }
}

TEST(CameraDescription, ArchiveDefaultsAndVideoPortByCodec)
{
    EXPECT_EQ(failure(kBase), "Insufficient parameters: no video_port or mjpeg_port for codec MJPEG")
        << "the MJPEG port defaults to -1";

    // With no admin_port, audio or restream keys given, the holder gets 80, 554 and 9003, and
    // camname 7 becomes "Camera7".
    CameraDescription d = parse(kBase + "&mjpeg_port=8080");
    EXPECT_EQ(d.cameraName, "Camera7");
    EXPECT_EQ(d.cameraType, 0);
    EXPECT_EQ(d.holder->adminPort, 80);
    EXPECT_EQ(d.videoPort, 8080);
    EXPECT_EQ(d.holder->audioPort, 554);
    EXPECT_EQ(d.holder->restreamPort, 9003);
    // Type 0 without starttime or endtime spans 1999 to 2199, and the seek position starts at the
    // archive start.
    EXPECT_EQ(d.holder->timeRange.GetStart(), time_from_string("1999-01-01 00:00:01"));
    EXPECT_EQ(d.holder->timeRange.GetEnd(), time_from_string("2199-01-01 00:00:01"));
    EXPECT_EQ(*d.archiveStart, time_from_string("1999-01-01 00:00:01"));
    EXPECT_EQ(*d.seekPosition, *d.archiveStart);
    EXPECT_EQ(d.fps, 30);
    EXPECT_EQ(d.gopsize, 30);
    EXPECT_FALSE(d.ssl);
    EXPECT_EQ(d.holder->protocol, "HTTP") << "the archive make's";
    EXPECT_EQ(d.holder->transport, "TCP");
    EXPECT_TRUE(d.holder->camera);

    const char* const kNoVideoCodec = "no video_port, and the codec key names no video codec (JPEG, MJPEG, MPEG4 or H264)";
    struct Port {
        std::string tail;
        int video;  // -1: "Insufficient parameters", naming the keys that were looked for
        const char* missing = "";
    };
    // video_port wins for any codec, even a non-video one like G711. Otherwise the codec picks the
    // key: JPEG uses admin_port (80 when absent), MPEG4 mpeg4_port, H264 h264_port, and a port for
    // another codec does not count.
    const Port ports[] = {
        {"&codec=JPEG", 80},
        {"&codec=JPEG&admin_port=81", 81},
        {"&codec=MPEG4&mpeg4_port=554", 554},
        {"&codec=H264&h264_port=8554", 8554},
        {"&codec=H264&mjpeg_port=8080", -1, "no video_port or h264_port for codec H264"},
        {"&codec=MPEG4", -1, "no video_port or mpeg4_port for codec MPEG4"},
        {"&codec=G711", -1, kNoVideoCodec},
        {"&codec=mjpeg&mjpeg_port=8080", -1, kNoVideoCodec},  // names are exact
        {"&codec=G711&video_port=9000", 9000},
    };
    for (const Port& p : ports) {
        SCOPED_TRACE(p.tail);
        if (p.video < 0)
            EXPECT_EQ(failure(kBase + p.tail), std::string("Insufficient parameters: ") + p.missing);
        else
            EXPECT_EQ(parse(kBase + p.tail).videoPort, p.video);
    }
}

TEST(CameraDescription, EntriesKeysAndValues)
{
    // Key names match without regard to case, "\n", "\r\n" and "&" all separate entries, and the
    // empty entry between "&&" is skipped.
    CameraDescription d = parse("COMPNAME=a\ncamsite=b\r\ncamname=7&&type=0&url=host&codec=JPEG&ssl=yes&fps=0");
    EXPECT_EQ(d.holder->compname, "a");
    EXPECT_EQ(d.holder->url, "host");
    // A value ends at ':', so a port in url would be lost without a word: it is
    // refused, and the line does not repeat what may hold a login.
    for (const char* url : {"host:8080", "user:secret@host", "[::1]"}) {
        // Each refused address must start with the fixed message and leave out the value itself,
        // so "secret" never shows up.
        const std::string text = failure(kBase + "&codec=JPEG&url=" + url);
        EXPECT_EQ(text.rfind("Invalid camera address: url must be a bare host name or IP address", 0), 0u) << url;
        EXPECT_EQ(text.find("secret"), std::string::npos);
    }
    EXPECT_TRUE(d.ssl);
    EXPECT_EQ(d.fps, 0) << "raised only for the player";
    // Only the exact lowercase "1", "yes" and "true" turn ssl on; "TRUE" and "on" do not.
    for (const char* value : {"TRUE", "on", "0", ""})
        EXPECT_FALSE(parse(kBase + "&codec=JPEG&ssl=" + value).ssl) << value;
    for (const char* value : {"1", "yes", "true"})
        EXPECT_TRUE(parse(kBase + "&codec=JPEG&ssl=" + value).ssl) << value;
    EXPECT_EQ(parse(kBase + "&codec=JPEG&camname=8").cameraName, "Camera8") << "the last value of a key";
}

TEST(CameraDescription, TimeRangeByCameraType)
{
    const std::string tail = "&codec=JPEG";
    // Type 0 reads ISO times with a 'T' between date and time; endtime sets the end of the
    // holder's range.
    CameraDescription archive = parse(kBase + tail + "&starttime=2012-03-04T05:06:07&endtime=2012-03-05T00:00:00");
    EXPECT_EQ(*archive.archiveStart, time_from_string("2012-03-04 05:06:07"));
    EXPECT_EQ(archive.holder->timeRange.GetEnd(), time_from_string("2012-03-05 00:00:00"));

    // Type 2 never reads starttime, so "garbage" passes; the seek position and range start are the
    // epoch and there is no archive start.
    CameraDescription proxy = parse(kBase + tail + "&type=2&starttime=garbage");
    const ptime epoch(boost::gregorian::date(1970, 1, 1));
    EXPECT_EQ(*proxy.seekPosition, epoch);
    EXPECT_FALSE(proxy.archiveStart);
    EXPECT_EQ(proxy.holder->timeRange.GetStart(), epoch);
    EXPECT_EQ(proxy.holder->timeRange.GetEnd(), time_from_string("2199-01-01 00:00:01"));

    // No type key is given: with clip set, parse does not require it and sets cameraType to 1.
    CameraDescription clip = parse("compname=a&camsite=b&camname=7&url=10.0.0.5&codec=JPEG", true);
    EXPECT_EQ(clip.cameraType, 1) << "a clip reads no type";
    EXPECT_EQ(clip.holder->timeRange.GetStart(), time_from_string("2012-03-04 05:06:10"));
    EXPECT_EQ(clip.holder->timeRange.GetEnd(), time_from_string("2012-03-04 05:07:10"));
    EXPECT_FALSE(clip.seekPosition);
}

TEST(CameraDescription, FailuresNameTheirCause)
{
    // The first missing key in the reading order is named.
    EXPECT_EQ(failure("url=10.0.0.5"), "compname");
    EXPECT_EQ(failure("compname=a&type=0"), "camsite");
    EXPECT_EQ(failure("compname=a&camsite=b&codec=JPEG&url=h"), "camname");
    EXPECT_EQ(failure("compname=a&camsite=b&camname=c&codec=JPEG&url=h"), "type");
    EXPECT_EQ(failure("compname=a&camsite=b&camname=c&type=0&codec=JPEG"), "url");
    EXPECT_EQ(failure("compname=a&camsite=b&camname=c&type=0&url=h"), "codec");

    // Numbers are plain decimal integers.
    const std::string jpeg = kBase + "&codec=JPEG";
    // Hex, fractions, trailing letters, a value too large and a bare sign are each refused.
    for (const char* bad : {"&type=0x1", "&type=1.5", "&admin_port=80x", "&fps=thirty",
                            "&gopsize=99999999999", "&channel=-"})
        EXPECT_NE(failure(jpeg + bad), "") << bad;

    // Malformed archive times fail; other types do not read them. Bytes that
    // are neither digits nor separators never reach the date parser, whose
    // number conversion overflows on them.
    for (const std::string bad : {"&starttime=garbage", "&starttime=2012-02-30T00:00:00", "&endtime=2012-13-04T05:00:00",
                                  "&starttime=2\x90" "12300-4T005:06:07", "&endtime=2012-03-04T05:\x01" "00000:07",
                                  "&starttime=2012-03-04T05:06:07.0000000000000", "&starttime=2012/03/04T05:06:07"})
        EXPECT_EQ(failure(jpeg + bad).rfind("Malformed time in ", 0), 0u) << bad;

    // The address is a host name or IP literal; ports are ports.
    for (const char* bad : {"&url=evil.example/x?y", "&url=a b", "&admin_port=0", "&video_port=70000"})
        EXPECT_NE(failure(jpeg + bad), "") << bad;
    // Letters, digits, '-' and '.' make up an accepted host name.
    EXPECT_EQ(failure(jpeg + "&url=camera-1.local"), "");
    EXPECT_EQ(failure(kBase + "&codec=JPEG&type=12345"), "Unknown camera: no camera make for type 12345");
}

TEST(CameraDescription, ProtocolAndTransportOverridesReplaceOnlyWhatTheyName)
{
    struct Case {
        std::string tail;
        const char* protocol;
        const char* transport;
    };
    // Defaults are HTTP over TCP for type 0. Only the exact values RTSP for protocol and UDP or
    // TCPRELAY for transport replace them; anything else, lowercase "rtsp" included, leaves the
    // default in place.
    const Case cases[] = {
        {"", "HTTP", "TCP"},
        {"&protocol=RTSP", "RTSP", "TCP"},
        {"&transport=UDP", "HTTP", "UDP"},
        {"&protocol=RTSP&transport=TCPRELAY", "RTSP", "TCPRELAY"},
        {"&protocol=FTP", "HTTP", "TCP"},
        {"&protocol=rtsp&transport=UDP", "HTTP", "UDP"},
        {"&transport=SCTP", "HTTP", "TCP"},
        {"&protocol=NONE&transport=NONE", "HTTP", "TCP"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tail);
        CameraDescription d = parse(kBase + "&codec=JPEG" + c.tail);
        EXPECT_EQ(d.holder->protocol, c.protocol);
        EXPECT_EQ(d.holder->transport, c.transport);
    }
}

TEST(CameraDescription, AudioCodecOnlyWithAudio)
{
    // audioCodecStr is read only when audio=enable; with audio on and no codec named, G726-32 is
    // used.
    EXPECT_EQ(parse(kBase + "&codec=JPEG&audioCodecStr=PCMU").holder->audioCodecName, "");
    CameraDescription on = parse(kBase + "&codec=JPEG&audio=enable&audioCodecStr=PCMU");
    EXPECT_EQ(on.holder->audioEnabled, 1);
    EXPECT_EQ(on.holder->audioCodecName, "PCMU");
    EXPECT_EQ(parse(kBase + "&codec=JPEG&audio=enable").holder->audioCodecName, "G726-32");
}

TEST(CameraDescription, CodecTypeFromName)
{
    // Names match exactly, so "h264", "" and unknown names all give 0.
    const std::pair<const char*, int> names[] = {{"JPEG", 1}, {"MJPEG", 2}, {"MPEG4", 3}, {"H264", 4}, {"G711", 5},
                                                 {"G726", 6}, {"LPCM", 7},  {"h264", 0},  {"", 0},     {"UNKNOWN", 0}};
    for (const auto& [name, type] : names)
        EXPECT_EQ(CameraDescription::codecTypeFromName(name), type) << name;
}

}  // namespace
