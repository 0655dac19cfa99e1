// The group viewer in a real window under a private Xvfb: it stays open
// until the player stops or ends, then closes by itself and gives the save
// slot back, and a viewer opened after a stop is not closed by that stop.
#include "PictureSaver.h"

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Codes.h"
#include "GopTestOwner.h"
#include "LogLines.h"
#include "PlayerTestSupport.h"
#include "XvfbServer.h"

using namespace PlayerTestSupport;
using ZOR_Player::GopPtr;
using ZOR_Player::PictureSaver;

namespace {

// How long a viewer must stay open when nothing closes it.
constexpr std::chrono::milliseconds kStaysOpen(500);
// Bound for opening and closing on a loaded machine.
constexpr std::chrono::seconds kPatience(20);

// The first group of an ffmpeg-made recording, decoded.
GopPtr decodedGroup(GopTestOwner& owner)
{
    const std::string file = recording(shape(PlaybackRecording::H264));
    const std::vector<FramePtr> frames = PlaybackRecording::frames(file, kStartMs);
    GopPtr gop = groups(frames, &owner, timeOf(kStartMs)).front().second;
    gop->Decode(owner.Decoding());
    return gop;
}

TEST(PictureSaverViewer, ClosesWhenThePlayerStopsOrEnds)
{
    std::string error;
    ASSERT_TRUE(XvfbServer::forProcess(error)) << error;
    GopTestOwner owner(PlaybackRecording::codecType(PlaybackRecording::H264));
    const GopPtr gop = decodedGroup(owner);
    ASSERT_GT(gop->Pictures().size(), 1u);
    const std::string opened = "viewer open with " + std::to_string(gop->Pictures().size()) + " pictures";
    // The saver's information lines, here alone.
    LogLines lines("PictureSaver", log4cplus::INFO_LOG_LEVEL);

    struct Case {
        const char* what;
        bool stops;  // the player stops (else the saver ends with its player)
    };
    const Case cases[] = {{"the player stops", true}, {"the player ends", false}};
    int viewers = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto saver = std::make_unique<PictureSaver>();
        saver->SetWindow(1);
        saver->SetStream(CODEC_H264, nullptr);
        saver->ShownGroup(gop);
        saver->SnapshotAlt("cam");
        ++viewers;
        ASSERT_TRUE(lines.waitFor(opened, viewers, kPatience)) << "no viewer";
        std::this_thread::sleep_for(kStaysOpen);
        EXPECT_EQ(lines.count("viewer ended"), viewers - 1) << "closed with nothing closing it";
        EXPECT_FALSE(saver->CanExportAVI());

        if (c.stops) {
            saver->PlayerStopped();
            ASSERT_TRUE(lines.waitFor("viewer ended", viewers, kPatience)) << "still open after the stop";
            EXPECT_TRUE(saver->CanExportAVI());
            // The next viewer is not closed by the stop before it.
            saver->SnapshotAlt("cam");
            ++viewers;
            ASSERT_TRUE(lines.waitFor(opened, viewers, kPatience)) << "no viewer after the stop";
            std::this_thread::sleep_for(kStaysOpen);
            EXPECT_EQ(lines.count("viewer ended"), viewers - 1) << "a stop before it closed it";
            saver->PlayerStopped();
        } else {
            saver.reset();
        }
        ASSERT_TRUE(lines.waitFor("viewer ended", viewers, kPatience)) << "still open";
    }
    EXPECT_EQ(lines.count("another save is under way"), 0);
}

}  // namespace
