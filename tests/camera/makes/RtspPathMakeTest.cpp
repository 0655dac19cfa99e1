// What the catalogue's table cannot say about the RTSP makes: a holder that
// already holds a protocol when it is configured, and the direct session's
// answer to the combinations these makes leave without a stream.
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "HTTPCamera.h"
#include "HolderFixture.h"
#include "WindowBuffer.h"

namespace {

constexpr int kBufferSize = 1 << 16;

TEST(RtspPathMakes, SamsungMjpegAsksForJpegOnlyOfAHolderAlreadyOnRtsp)
{
    for (int type : {9001, 9002}) {
        SCOPED_TRACE(type);
        HolderSetup shape;
        shape.type = type;
        shape.codec = "MJPEG";
        auto rtsp = shape.make();
        rtsp->SetProtocolTransport("RTSP", "TCP");
        rtsp->CreateCamera();
        EXPECT_EQ(rtsp->streamRequest, "jpeg");
        EXPECT_EQ(rtsp->protocol, "RTSP");
        EXPECT_EQ(rtsp->transport, "TCP");
        EXPECT_EQ(shape.created()->streamRequest, "");
    }
}

// No request or no filter: the session refuses to connect instead of
// fetching nothing over and over.
TEST(RtspPathMakes, CombinationsWithoutAStreamDoNotConnect)
{
    struct Case {
        int type;
        const char* codec;
        bool connects;
    };
    const Case cases[] = {
        {9001, "JPEG", false},   {9002, "MJPEG", false}, {100011, "JPEG", false}, {100012, "MJPEG", false},
        {100011, "MPEG4", false}, {100021, "MPEG4", false}, {10001, "G711", false},  {8001, "G711", false},
        {101001, "G711", false}, {10001, "H264", true},   {100021, "H264", true},
        // A stream server without application and stream names has no path.
        {101001, "MPEG4", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + c.codec);
        HolderSetup shape;
        shape.type = c.type;
        shape.codec = c.codec;
        HTTPCamera session(shape.created());
        auto video = boost::make_shared<WindowBuffer>(kBufferSize, kBufferSize);
        auto audio = boost::make_shared<WindowBuffer>(kBufferSize, kBufferSize);
        EXPECT_EQ(session.ConnectBuffers(video, audio), c.connects);
        session.Stop();
    }
}

}  // namespace
