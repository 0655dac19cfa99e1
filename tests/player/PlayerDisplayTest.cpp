// The display part of a player: the controls of the player interface as the
// back-end's operations, the window handle, and binding the back-end.
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "CPlayer.h"
#include "PlayerDisplay.h"
#include "PluginWindow.h"
#include "RecordingVideo.h"

using namespace ZOR_Player;

namespace {

struct NoEvents : PlayerEventSink {
    void notifyPlayerEvent(int) override {}
};

// Notes the picture geometry and area it is configured with, and answers
// ConfigAPI with a result of the test's choosing.
class ConfigurableVideo : public RecordingVideo {
public:
    int ConfigAPI(tagRECT area, AVCodecContext* video, AVCodecContext* audio) override
    {
        RecordingVideo::ConfigAPI(area, video, audio);
        seen = std::to_string(area.left) + "," + std::to_string(area.top) + "," + std::to_string(area.right) + "," +
               std::to_string(area.bottom) + " " + std::to_string(video->width) + "x" +
               std::to_string(video->height) + " " + std::to_string(video->pix_fmt);
        return result;
    }
    int result = 1;
    std::string seen;
};

}  // namespace

// What the page asks of the archive player reaches its back-end as the
// display operation of the same purpose.
TEST(PlayerDisplay, ThePlayersControlsReachTheBackEndAsItsOperations)
{
    boost::shared_ptr<RecordingVideo> video(new RecordingVideo());
    boost::shared_ptr<CPlayer> player(new CPlayer(boost::make_shared<NoEvents>(), "cam", video));
    IPlayer& p = *player;
    p.Resize(640, 480);
    p.ClearScreen();
    p.Redraw();
    p.BeginZoom(3, 4);
    p.ResetZoom();
    p.EndZoom(5, 6);
    p.VideoHintA();
    p.VideoHintB();
    EXPECT_EQ(video->calls(), (std::vector<std::string>{"ResizeWindow 640 480", "ClearScreen 0 0 0 128",
                                                        "ToggleFullScreen", "ZoomIn 3 4", "ResetZoom", "ZoomOut 5 6",
                                                        "StopZoomIn", "StopZoomOut"}));
}

// The back-end is bound to the last window handed over (a null window changes
// nothing) and configured with the picture area and the pictures' geometry; a
// configuration it refuses closes it again, so the next binding starts over.
TEST(PlayerDisplay, BindingUsesTheLastWindowAndARefusedConfigurationClosesTheBackEnd)
{
    boost::shared_ptr<ConfigurableVideo> video(new ConfigurableVideo());
    PlayerDisplay display(video);
    display.SetWindowHandle(7);
    display.SetWindowHandle(0);
    ASSERT_EQ(display.InitAPI(), 0);
    const PictureCopier::Geometry picture{320, 240, AV_PIX_FMT_YUVJ420P};
    EXPECT_EQ(display.ConfigAPI(PlayerDisplay::AreaOf(10, 20, 300, 200), picture), 1);
    EXPECT_EQ(video->seen, "10,20,310,220 320x240 " + std::to_string(AV_PIX_FMT_YUVJ420P));
    EXPECT_EQ(display.CloseAPI(), 0);
    EXPECT_EQ(display.CloseAPI(), 0) << "a binding is closed once";

    video->result = -3;
    ASSERT_EQ(display.InitAPI(), 0);
    EXPECT_EQ(display.ConfigAPI(PlayerDisplay::AreaOf(0, 0, 320, 240), picture), -3);
    EXPECT_EQ(video->calls(), (std::vector<std::string>{"InitAPI 7", "ConfigAPI", "CloseAPI", "InitAPI 7",
                                                        "ConfigAPI", "CloseAPI"}));
}

// Ids without a back-end here give a display that cannot be bound and
// forwards nothing; the player made with one takes every control quietly.
TEST(PlayerDisplay, WithoutABackEndNothingIsForwarded)
{
    for (int id : {0, 3, 5}) {
        SCOPED_TRACE(id);
        PlayerDisplay display(boost::weak_ptr<IDisplayHost>(), "cam", id);
        EXPECT_FALSE(display.HasBackend());
        EXPECT_LT(display.InitAPI(), 0);
        EXPECT_LT(display.ConfigAPI(PlayerDisplay::AreaOf(0, 0, 320, 240), {320, 240, AV_PIX_FMT_YUV420P}), 0);
        EXPECT_EQ(display.CloseAPI(), 0);

        boost::shared_ptr<CPlayer> player(new CPlayer(boost::make_shared<NoEvents>(), "cam", id));
        FB::PluginWindow window(9);
        player->SetWindow(&window);
        player->Resize(640, 480);
        player->BeginZoom(1, 1);
        player->Redraw();
        player->ClearScreen();
    }
}
