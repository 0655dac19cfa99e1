// What the player interface gives a player that keeps its defaults, how a
// notification reaches the plug-in, and how a stream buffer's frames reach a
// player.
#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "ArchiveRecording.h"
#include "CArchiveFilter_V2.h"
#include "PlayerFrameSink.h"
#include "PlayerNotifier.h"
#include "RecordingPlayer.h"
#include "WindowBuffer.h"

namespace {

struct Plugin {
    void notifyPlayerEvent(int code) { codes.push_back(code); }
    std::vector<int> codes;
};

}  // namespace

// A player that keeps the interface's defaults: seeking succeeds, the position is -1, and the
// start time is the epoch.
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
    // A non-empty frame is handed in so the check shows that a refused request also clears it.
    FramePtr picture = Frame::Create(4);
    EXPECT_FALSE(p.GetCurrentPicture(picture));
    EXPECT_FALSE(picture);
}

TEST(PlayerInterface, NotificationsAfterThePluginIsGoneAreDropped)
{
    boost::shared_ptr<Plugin> plugin = boost::make_shared<Plugin>();
    boost::weak_ptr<Plugin> weak = plugin;
    // Send reports whether the plugin was still there; the codes are recorded in the order they
    // were sent.
    EXPECT_TRUE(ZOR_Player::PlayerNotifier::send(weak, ZOR_Player::NOTIFY_BUFFER_FULL));
    EXPECT_TRUE(ZOR_Player::PlayerNotifier::send(weak, ZOR_Player::NOTIFY_SEEK_COMPLETE));
    EXPECT_EQ(plugin->codes, (std::vector<int>{5, 7}));
    plugin.reset();
    // Once the last strong reference is gone the weak one expires, so nothing more is recorded.
    EXPECT_FALSE(ZOR_Player::PlayerNotifier::send(weak, ZOR_Player::NOTIFY_MORE_DATA));
}

TEST(PlayerInterface, AStreamBufferHandsFramesToThePlayersPushFrame)
{
    // Two whole parts in one chunk; the player refuses the second once.
    std::string chunk;
    for (std::int64_t ms : {1000, 1040}) {
        ArchivePart part;
        part.timeMs = ms;
        part.contentType = "image/h264";
        // The length is given because the payload starts with zero bytes, which would otherwise
        // end the string at once.
        part.payload = std::string("\x00\x00\x01\x67\x42", 5);
        chunk += ArchiveRecording::part(part, ms + 40);
    }
    RecordingPlayer player;
    // Refuses the frame offered when one offer has already been made, and that one only.
    player.refuseWhen([](const FramePtr&, std::size_t offered) { return offered == 1; });
    WindowBuffer buffer(1024, 1024);
    buffer.setFilter(FilterPtr(new CArchiveFilter_V2("\r\n\r\n")));
    buffer.setFrameSink(ZOR_Player::PlayerFrameSink::of(&player));
    boost::posix_time::ptime last;
    EXPECT_EQ(buffer.AddData(&last, chunk.data(), static_cast<int>(chunk.size()), timeval{}), -1)
        << "the player's refusal reaches the buffer's caller";
    // Three offers for two frames kept: the one refusal accounts for the extra offer.
    EXPECT_EQ(buffer.AddData(&last, chunk.data(), static_cast<int>(chunk.size()), timeval{}), 1);
    ASSERT_EQ(player.frames().size(), 2u);
    EXPECT_EQ(player.offered(), 3u);
    // The frame's time is the part's timeMs after the epoch.
    EXPECT_EQ(player.frames()[1]->time(), boost::posix_time::ptime(boost::gregorian::date(1970, 1, 1)) +
                                              boost::posix_time::milliseconds(1040));

    // No player, no sink: the buffer keeps what it cuts.
    EXPECT_FALSE(ZOR_Player::PlayerFrameSink::of(nullptr));
}

