// The display part of a player: the controls of the player interface as the
// back-end's operations, the window handle, and binding the back-end, kept
// across the runs of the archive player while window, area and pictures stay.
#include <functional>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "CPlayer.h"
#include "Codes.h"
#include "PlayerDisplay.h"
#include "PlayerTestSupport.h"
#include "Poll.h"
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

// An archive player on a recording back-end, in window 1, playing 320 x 240
// H.264 pictures of a 4 s recording; another recording of 160 x 120 pictures.
struct RestartRig {
    static PlaybackRecording::Shape recordingOf(int width, int height)
    {
        PlaybackRecording::Shape s = PlayerTestSupport::shape(PlaybackRecording::H264);
        s.width = width;
        s.height = height;
        return s;
    }

    RestartRig()
    {
        frames = PlaybackRecording::frames(PlayerTestSupport::recording(recordingOf(320, 240)),
                                           PlayerTestSupport::kStartMs);
        smaller = PlaybackRecording::frames(PlayerTestSupport::recording(recordingOf(160, 120)),
                                            PlayerTestSupport::kStartMs);
        player->SetStartTime(PlayerTestSupport::timeOf(PlayerTestSupport::kStartMs));
        init(320, 240);
        player->SetWindow(&window);
    }
    ~RestartRig()
    {
        if (player)
            player->Stop();
    }

    void init(int width, int height) { player->Init(0, 0, width, height, CODEC_H264, "", false, 25, 25); }
    std::size_t shown() const { return video->pictures().size(); }
    std::size_t called() const { return video->calls().size(); }
    // The calls that bind, configure, resume or close the back-end, from
    // the from'th call of all on.
    std::vector<std::string> bindingCallsSince(std::size_t from) const
    {
        const std::vector<std::string> all = video->calls();
        std::vector<std::string> out;
        for (std::size_t i = from; i < all.size(); ++i)
            if (all[i].rfind("InitAPI", 0) == 0 || all[i] == "ConfigAPI" || all[i] == "Resume" ||
                all[i] == "CloseAPI")
                out.push_back(all[i]);
        return out;
    }
    // Pushes the frames from the second on; true once a picture more is shown.
    bool pushAndShow(const std::vector<FramePtr>& from, int second)
    {
        const std::size_t before = shown();
        for (FramePtr frame : from)
            if (frame->time() >= PlayerTestSupport::timeOf(PlayerTestSupport::kStartMs + second * 1000))
                player->PushFrame(frame);
        return Poll::until([&] { return shown() > before; }, 60);
    }
    // The plug-in's seek outside the buffer: Stop, Seek, Start, then the
    // session's frames from the target on; what changes while the player is
    // stopped changes before the Seek.
    bool seekOutside(const std::vector<FramePtr>& from, int second,
                     const std::function<void(RestartRig&)>& whileStopped = {})
    {
        player->Stop();
        if (whileStopped)
            whileStopped(*this);
        player->Seek(second);
        player->Start();
        return pushAndShow(from, second);
    }

    boost::shared_ptr<RecordingVideo> video{new RecordingVideo()};
    boost::shared_ptr<CPlayer> player{new CPlayer(boost::make_shared<NoEvents>(), "cam", video)};
    FB::PluginWindow window{1};
    FB::PluginWindow otherWindow{2};
    std::vector<FramePtr> frames, smaller;
};

}  // namespace

// A seek outside the buffer stops and starts the player; the display set up
// by the first run serves the next ones as it stands while the window, the
// area and the pictures' size stay, and is set up again when one of them
// changed or its window went away. It closes once, with the player.
TEST(PlayerDisplay, TheArchivePlayerKeepsItsDisplayAcrossRestartsUntilWhatItWasSetUpForChanges)
{
    struct Case {
        const char* name;
        std::function<void(RestartRig&)> change;  // while stopped for the restart
        bool smallerPictures;                     // the restarted session's pictures
        std::vector<std::string> calls;           // made of the back-end by the restart
    };
    const Case cases[] = {
        {"nothing changed", [](RestartRig&) {}, false, {"Resume"}},
        {"smaller pictures", [](RestartRig&) {}, true, {"ConfigAPI"}},
        {"another area", [](RestartRig& r) { r.init(160, 120); }, false, {"ConfigAPI"}},
        {"another window", [](RestartRig& r) { r.player->SetWindow(&r.otherWindow); }, false,
         {"CloseAPI", "InitAPI 2", "ConfigAPI"}},
        {"its window gone", [](RestartRig& r) { r.video->setResumable(false); }, false,
         {"Resume", "CloseAPI", "InitAPI 1", "ConfigAPI"}},
        {"its window taken away and given back",
         [](RestartRig& r) {
             r.player->SetWindow(nullptr);
             r.player->SetWindow(&r.window);
         },
         false, {"CloseAPI", "InitAPI 1", "ConfigAPI"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            RestartRig rig;
            rig.player->Start();
            rig.player->Play();
            ASSERT_TRUE(rig.pushAndShow(rig.frames, 0));
            EXPECT_EQ(rig.bindingCallsSince(0), (std::vector<std::string>{"InitAPI 1", "ConfigAPI"}));

            std::size_t from = rig.called();
            ASSERT_TRUE(rig.seekOutside(c.smallerPictures ? rig.smaller : rig.frames, 2, c.change))
                << "no picture after the restart";
            EXPECT_EQ(rig.bindingCallsSince(from), c.calls);
            rig.video->setResumable(true);

            // Restarts with nothing changed since keep what the last one set up.
            from = rig.called();
            ASSERT_TRUE(rig.seekOutside(c.smallerPictures ? rig.smaller : rig.frames, 1));
            ASSERT_TRUE(rig.seekOutside(c.smallerPictures ? rig.smaller : rig.frames, 3));
            EXPECT_EQ(rig.bindingCallsSince(from), (std::vector<std::string>{"Resume", "Resume"}));
            EXPECT_EQ(rig.video->pictures().back()->picture()->width, c.smallerPictures ? 160 : 320);
            from = rig.called();
            rig.player->Stop();
            EXPECT_TRUE(rig.bindingCallsSince(from).empty()) << "a stopped player keeps its display";
            rig.player.reset();
            EXPECT_EQ(rig.bindingCallsSince(from), (std::vector<std::string>{"CloseAPI"})) << "closed with the player";
        }
    }
}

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
    for (int id : {0, 5, -1}) {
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
