// What the player interface gives a player that keeps its defaults, and how a
// notification reaches the plug-in.
#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "PlayerNotifier.h"
#include "RecordingPlayer.h"

namespace {

struct Plugin {
    void notifyPlayerEvent(int code) { codes.push_back(code); }
    std::vector<int> codes;
};

}  // namespace

TEST(PlayerInterface, DefaultsOfAPlayerWithoutArchive)
{
    RecordingPlayer player;
    ZOR_Player::IPlayer& p = player;
    EXPECT_TRUE(p.Seek(12));
    EXPECT_EQ(p.Step(ZOR_Player::PLAY_BACKWARD), 2);
    EXPECT_EQ(p.GetPosition(), -1);
    EXPECT_EQ(p.GetPlayMode(), ZOR_Player::PLAY_FORWARD);
    EXPECT_EQ(p.GetSpeed(), 1);
    EXPECT_EQ(p.GetDuration(), 0);
    EXPECT_EQ(p.GetLastPosition(), 0);
    EXPECT_EQ(p.GetStartTime(), boost::posix_time::ptime(boost::gregorian::date(1970, 1, 1)));
    EXPECT_EQ(p.GetBufferedRange(), std::make_pair(0, 0));
    FramePtr picture = Frame::Create(4);
    EXPECT_FALSE(p.GetCurrentPicture(picture));
    EXPECT_FALSE(picture);
}

TEST(PlayerInterface, NotificationsAfterThePluginIsGoneAreDropped)
{
    boost::shared_ptr<Plugin> plugin = boost::make_shared<Plugin>();
    boost::weak_ptr<Plugin> weak = plugin;
    EXPECT_TRUE(ZOR_Player::PlayerNotifier::send(weak, ZOR_Player::NOTIFY_BUFFER_FULL));
    EXPECT_TRUE(ZOR_Player::PlayerNotifier::send(weak, ZOR_Player::NOTIFY_SEEK_COMPLETE));
    EXPECT_EQ(plugin->codes, (std::vector<int>{5, 7}));
    plugin.reset();
    EXPECT_FALSE(ZOR_Player::PlayerNotifier::send(weak, ZOR_Player::NOTIFY_MORE_DATA));
}
