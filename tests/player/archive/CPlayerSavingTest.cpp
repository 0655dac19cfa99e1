// The archive player's saves: one at a time, each on a thread that holds
// copies of what it saves and never the player, so a player released while a
// save dialog is open ends at once on the thread that released it.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>

#include "AVIFileBuffer.h"
#include "CPlayer.h"
#include "Codes.h"
#include "FakeSaveDialog.h"
#include "PlayerEventSink.h"
#include "PluginWindow.h"
#include "RecordingVideo.h"

using ZOR_Player::CPlayer;

namespace {

class NoEvents : public ZOR_Player::PlayerEventSink {
public:
    void notifyPlayerEvent(int) override {}
};

// Notes the thread it is destroyed on: the player holds it alone, so that is
// the thread the player ends on.
class EndingThreadVideo : public RecordingVideo {
public:
    struct Record {
        std::mutex mutex;
        bool ended = false;
        std::thread::id on;
    };
    explicit EndingThreadVideo(std::shared_ptr<Record> record) : record_(std::move(record)) {}
    ~EndingThreadVideo() override
    {
        std::lock_guard<std::mutex> lock(record_->mutex);
        record_->ended = true;
        record_->on = std::this_thread::get_id();
    }

private:
    std::shared_ptr<Record> record_;
};

std::string fileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool waitFor(const std::function<bool()>& done, std::chrono::seconds within = std::chrono::seconds(20))
{
    const auto end = std::chrono::steady_clock::now() + within;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

TEST(CPlayerSaving, OneSaveAtATimeAndAReleasedPlayerEndsOnTheReleasingThread)
{
    FakeSaveDialog dialog;
    const FakeSaveDialogOnPath onPath(dialog);
    const std::string target = dialog.folder() + "/clip.avi";
    dialog.answer(target);

    auto ending = std::make_shared<EndingThreadVideo::Record>();
    boost::shared_ptr<CPlayer> player(new CPlayer(boost::shared_ptr<NoEvents>(new NoEvents()), "cam",
                                                  boost::shared_ptr<RecordingVideo>(new EndingThreadVideo(ending))));
    player->Init(0, 0, 320, 240, CODEC_H264, "", false, 25, 25);
    FB::PluginWindow window(1);
    player->SetWindow(&window);

    const std::string bytes("RIFF\x20\0\0\0AVI LIST and the rest of the clip", 40);
    auto clip = boost::make_shared<AVIFileBuffer>(64);
    clip->AddDataBlock(bytes.data(), static_cast<int>(bytes.size()), timeval{});
    const boost::posix_time::ptime start = boost::posix_time::from_iso_extended_string("2012-03-04T05:06:10");
    ASSERT_TRUE(player->CanExportAVI());
    ASSERT_TRUE(player->ExportAVI(clip, clip->available(), start, 60));
    ASSERT_TRUE(dialog.waitStarted(1)) << "no save dialog";

    // While the dialog is open every other save is refused: no second dialog
    // and no viewer.
    EXPECT_FALSE(player->CanExportAVI());
    EXPECT_FALSE(player->ExportAVI(clip, clip->available(), start, 60));
    for (int i = 0; i < 3; ++i) {
        player->Snapshot();
        player->SnapshotAlt();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(dialog.started(), 1);

    // The page lets the player go: it ends here and now, not when the dialog
    // closes on the saving thread.
    player->Stop();
    boost::weak_ptr<CPlayer> gone = player;
    player.reset();
    EXPECT_TRUE(gone.expired()) << "a saving thread holds the player";
    {
        std::lock_guard<std::mutex> lock(ending->mutex);
        EXPECT_TRUE(ending->ended);
        EXPECT_EQ(ending->on, std::this_thread::get_id());
    }

    // The save goes on with its own copy of the clip.
    dialog.release();
    EXPECT_TRUE(waitFor([&] { return fileText(target) == bytes; })) << "the clip was not saved";
}

// The slot comes back after each save, also after a cancelled one.
TEST(CPlayerSaving, EachSaveEndedLetsTheNextOneStart)
{
    FakeSaveDialog dialog;
    const FakeSaveDialogOnPath onPath(dialog);
    boost::shared_ptr<RecordingVideo> video(new RecordingVideo());
    boost::shared_ptr<CPlayer> player(new CPlayer(boost::shared_ptr<NoEvents>(new NoEvents()), "cam", video));
    player->Init(0, 0, 320, 240, CODEC_H264, "", false, 25, 25);
    FB::PluginWindow window(1);
    player->SetWindow(&window);
    dialog.release();  // every dialog answers at once: cancelled

    auto clip = boost::make_shared<AVIFileBuffer>(64);
    clip->AddDataBlock("RIFF\0\0\0\0AVI ", 12, timeval{});
    for (int n = 1; n <= 3; ++n) {
        ASSERT_TRUE(waitFor([&] { return player->CanExportAVI(); })) << n;
        ASSERT_TRUE(player->ExportAVI(clip, 12, boost::posix_time::ptime(), 1)) << n;
        ASSERT_TRUE(dialog.waitStarted(n)) << n;
    }
    // A snapshot with no picture shown saves nothing and gives the slot back.
    ASSERT_TRUE(waitFor([&] { return player->CanExportAVI(); }));
    player->Snapshot();
    EXPECT_TRUE(waitFor([&] { return player->CanExportAVI(); }));
    EXPECT_EQ(dialog.started(), 3);
    player->Stop();
}

}  // namespace
