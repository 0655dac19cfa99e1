// What the archive-server makes write into their holder.
#include <stdexcept>

#include <gtest/gtest.h>

#include "ArchiveRecording.h"
#include "CArchiveFilter_V2.h"
#include "CJPEGPlaybackFilter.h"
#include "FilterFeeder.h"
#include "HolderFixture.h"

namespace {

// The start and stop texts that a holder built from HolderSetup's defaults must write into its
// archive and clip requests, both whole seconds with no fraction.
const char* kStart = "2012-03-04T05:06:07";
const char* kEnd = "2012-03-04T06:00:00";

// The query part that names the computer, site and camera. It begins with '&' so it can follow
// "create=1", the live id or "video_file?" directly.
std::string identity()
{
    return "&compname=vault1&camsite=site&camname=Camera7";
}

}  // namespace

TEST(ArchiveMakes, ConfigurationByCodec)
{
    // Each case gives a holder type and codec, then the requests, filter class and video port that
    // type and codec must produce. Type 0 cases expect camera_ commands and the other types live_
    // commands.
    struct Case {
        int type;
        std::string codec;
        bool archiveFilter;
        bool jpegFilter;
        std::string setup;
        std::string stream;
        std::string close;
        int videoPort;
    };
    const std::string picture = std::string("image?compname=vault1&camsite=site&camname=Camera7&starttime=") + kStart;
    // Each live holder has its own id, so the expected live setup carries the literal "UUID" and
    // the loop swaps in the id of the holder under test.
    const std::string uuid = "UUID";  // replaced by the holder's own below
    // Only the exact names JPEG, MJPEG, MPEG4 and H264 get a filter. "G711", lower-case "h264" and
    // an empty codec expect no filter, empty requests and the video port 8081. JPEG is fetched as
    // a picture from the admin port 8080.
    const Case cases[] = {
        {0, "JPEG", false, true, "", picture, "", 8080},
        {0, "MJPEG", true, false, "camera_V2?create=1" + identity() + "&codec=MJPEG&start=" + kStart + "&stop=" + kEnd,
         "camera_V2?start=", "camera_V2?create=0", 8080},
        {0, "MPEG4", true, false, "camera_V2?create=1" + identity() + "&codec=MPEG4&start=" + kStart + "&stop=" + kEnd,
         "camera_V2?start=", "camera_V2?create=0", 8080},
        {0, "H264", true, false, "camera_V2?create=1" + identity() + "&codec=H264&start=" + kStart + "&stop=" + kEnd,
         "camera_V2?start=", "camera_V2?create=0", 8080},
        {0, "G711", false, false, "", "", "", 8081},
        {0, "h264", false, false, "", "", "", 8081},
        {2, "JPEG", false, true, "", picture, "", 8080},
        {2, "MJPEG", true, false, "live_connect?create=1&id=" + uuid + identity() + "&codec=MJPEG", "", "live_connect?create=0", 8080},
        {2, "H264", true, false, "live_connect?create=1&id=" + uuid + identity() + "&codec=H264", "", "live_connect?create=0", 8080},
        {2, "", false, false, "", "", "", 8081},
    };
    for (const Case& c : cases) {
        // Failures are labelled with type and codec, e.g. "2 MJPEG", because every case shares the
        // same assertions.
        SCOPED_TRACE(std::to_string(c.type) + " " + c.codec);
        HolderSetup shape;
        shape.type = c.type;
        shape.codec = c.codec;
        auto holder = shape.created();
        std::string setup = c.setup;
        // Only the first "UUID" is replaced, and 4 is its length. Cases without a placeholder are
        // compared as written.
        if (setup.find("UUID") != std::string::npos)
            setup.replace(setup.find("UUID"), 4, holder->uuidText());
        EXPECT_EQ(holder->setupRequest, setup);
        EXPECT_EQ(holder->streamRequest, c.stream);
        EXPECT_EQ(holder->closeRequest, c.close);
        EXPECT_EQ(holder->videoPort, c.videoPort);
        // Both casts come out false when the holder has no filter or a filter of another class,
        // which the G711 and "h264" cases expect.
        EXPECT_EQ(dynamic_cast<CArchiveFilter_V2*>(holder->videoFilter.get()) != nullptr, c.archiveFilter);
        EXPECT_EQ(dynamic_cast<CJPEGPlaybackFilter*>(holder->videoFilter.get()) != nullptr, c.jpegFilter);
        EXPECT_EQ(holder->protocol, "HTTP");
        EXPECT_EQ(holder->transport, "TCP");
        // Archive holders expect five commands, seek among them. Other types expect four, and
        // asking for seek must throw std::out_of_range rather than return an empty text.
        if (c.type == 0) {
            EXPECT_EQ(holder->commands.size(), 5u);
            EXPECT_EQ(holder->GetCommand("seek"), "camera_seek?id=");
            EXPECT_EQ(holder->GetCommand("getFrames"), "camera_getFrames?id=");
        } else {
            EXPECT_EQ(holder->commands.size(), 4u);
            EXPECT_THROW(holder->GetCommand("seek"), std::out_of_range);
            EXPECT_EQ(holder->GetCommand("stop"), "live_stop?id=");
            EXPECT_EQ(holder->GetCommand("getFrames"), "live_getFrames?id=");
        }
    }
}

// Type 1 exports a clip: one stream request carries fps and GOP size, e.g. fps 12 and gopSize 24
// become "&fps=12&gopsize=24", and no setup or close request is made.
TEST(ArchiveMakes, ClipExport)
{
    HolderSetup shape;
    shape.type = 1;
    shape.codec = "MPEG4";
    shape.fps = 12;
    shape.gopSize = 24;
    auto holder = shape.created();
    EXPECT_EQ(holder->streamRequest, "video_file?" + identity() + "&codec=MPEG4&fps=12&gopsize=24&start=" + kStart +
                                         "&stop=" + kEnd);
    EXPECT_EQ(holder->setupRequest, "");
    EXPECT_EQ(holder->closeRequest, "");
    EXPECT_EQ(holder->videoPort, 8080) << "the clip comes from the admin port";
    EXPECT_FALSE(holder->videoFilter) << "the clip's bytes are stored uncut";
    EXPECT_EQ(holder->protocol, "HTTP");
    EXPECT_EQ(holder->GetCommand("pause"), "camera_pause?id=");
}

// Query values are URL-encoded: space becomes '+', '&' %26, '=' %3D, '#' %23. A start of
// 05:06:07.250 is written with six fraction digits as .250000, while the stop without a fraction
// keeps none.
TEST(ArchiveMakes, ValuesAreEncodedAndTimesKeepTheirFraction)
{
    HolderSetup shape;
    shape.camname = "Front door #2";
    shape.camsite = "a&b=c";
    shape.start = boost::posix_time::time_from_string("2012-03-04 05:06:07.250");
    auto archive = shape.created();
    EXPECT_EQ(archive->setupRequest,
              "camera_V2?create=1&compname=vault1&camsite=a%26b%3Dc&camname=Front+door+%232&codec=H264"
              "&start=2012-03-04T05:06:07.250000&stop=2012-03-04T06:00:00");

    // The same shape is reused as type 2. Two holders built from it must differ in their setup,
    // because each setup carries its own holder's id.
    shape.type = 2;
    auto live = shape.created();
    auto other = shape.created();
    EXPECT_NE(live->setupRequest, other->setupRequest) << "each live holder opens its own server session";
}

// The default shape builds the archive filter. One part of 105 bytes (5 leading bytes and 100 'x')
// is fed with its headers, and the first frame must hold exactly those 105 bytes, so the headers
// end at the blank CR LF line and are not counted.
TEST(ArchiveMakes, ArchiveFilterEndsHeadersAtCrLfCrLf)
{
    auto holder = HolderSetup().created();
    ASSERT_TRUE(holder->videoFilter);
    ArchivePart part;
    part.payload = std::string("\x00\x00\x01\x67\x42", 5) + std::string(100, 'x');
    part.contentType = "image/h264";
    part.timeMs = 1330837567000;
    FilterFeeder feeder(*holder->videoFilter);
    // The part is stamped 40 ms after its own time and followed by the end-of-file marker at the
    // same time, which lets the filter close the frame.
    feeder.add(ArchiveRecording::part(part, part.timeMs + 40) + ArchiveRecording::endOfFile(part.timeMs + 40));
    ASSERT_GE(feeder.frames.size(), 1u);
    EXPECT_EQ(feeder.frames[0]->length(), static_cast<int>(part.payload.size()));
    EXPECT_EQ(feeder.frames[0]->type(), 4);
}
