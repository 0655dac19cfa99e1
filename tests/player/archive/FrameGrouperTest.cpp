// Frame grouping: whole groups filed in stream order, the stream started again
// further back, the refill after a seek outside the buffer, and the recording's
// start and end. The grouper files and tells; it never queues decode work.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Codes.h"
#include "FrameGrouper.h"
#include "GopBuffer.h"
#include "GopTestOwner.h"
#include "PlayerTestSupport.h"

using namespace PlayerTestSupport;
using ZOR_Player::FrameGrouper;
using ZOR_Player::GopBuffer;
using ZOR_Player::GopPtr;
using boost::posix_time::ptime;

namespace {

// Records what the grouper tells, in order, as short words.
struct Listener : FrameGrouper::Listener {
    GopTestOwner& owner;
    std::vector<std::string> told;
    explicit Listener(GopTestOwner& o) : owner(o) {}
    ptime StartsAt(ptime) override { return owner.start; }
    void GroupFiled(const GopPtr&) override { told.push_back("filed"); }
    void FillBegun(const GopPtr& gop) override
    {
        told.push_back("fill " + std::to_string((gop->KeyTime() - owner.start).total_milliseconds()));
    }
    void RefillArrived(int key) override { told.push_back("refill " + std::to_string(key)); }
    void SeekComplete() override { told.push_back("seek complete"); }
    void BufferFull() override { told.push_back("full"); }
    void RecordingEnded() override { told.push_back("end"); }
};

struct Rig {
    GopTestOwner owner{0, timeOf(kStartMs)};
    GopBuffer buffer{25, 50, 100};
    Listener listener{owner};
    FrameGrouper grouper{owner, listener};
    Rig() { owner.Own(buffer); }
    // A frame ms after the start: 'K' key, 'P' predicted, 'E' the end.
    int push(char kind, int ms)
    {
        FramePtr f = Frame::Create(100);
        f->setKind(kind == 'K' ? FRAME_KEY : kind == 'E' ? FRAME_END_OF_FILE : FRAME_PREDICTED);
        f->setTime(owner.start + boost::posix_time::milliseconds(ms));
        return grouper.Push(f, buffer);
    }
    void feed(const std::vector<std::pair<char, int>>& frames)
    {
        for (const auto& [kind, ms] : frames)
            push(kind, ms);
    }
    std::vector<int> keys()
    {
        std::vector<int> out;
        for (int ms = 0; ms <= 20000; ms += 1000)
            if (GopPtr g = buffer.GetGopAt(ms); g && (g->KeyTime() - owner.start).total_milliseconds() == ms)
                out.push_back(ms);
        return out;
    }
};

}  // namespace

TEST(FrameGrouper, FilesWholeGroupsInStreamOrderAndQueuesNothing)
{
    struct Case {
        const char* name;
        std::vector<std::pair<char, int>> frames;
        std::vector<int> keys;  // groups filed
        std::vector<std::string> told;
        int recordingStart, duration;
    };
    const Case cases[] = {
        {"a recording to its end",
         {{'P', 0}, {'K', 0}, {'P', 40}, {'K', 1000}, {'P', 1040}, {'K', 2000}, {'P', 2040}, {'E', 2500}},
         {0, 1000, 2000},
         {"fill 0", "filed", "filed", "filed", "end"},
         0,
         2040},
        // The session opened anew further back after a drop: the group that
        // lost its end is built again, those filed are not filed twice.
        {"a stream started again further back",
         {{'K', 0}, {'K', 1000}, {'P', 1040}, {'K', 1000}, {'P', 1040}, {'P', 1080}, {'K', 2000}, {'K', 3000}},
         {0, 1000, 2000},
         {"fill 0", "filed", "filed", "filed"},
         0,
         -1},
        {"an end without a group",
         {{'E', 4000}},
         {},
         {"end"},
         -1,
         4000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.feed(c.frames);
        EXPECT_EQ(rig.keys(), c.keys);
        EXPECT_EQ(rig.listener.told, c.told);
        EXPECT_EQ(rig.grouper.RecordingStart(), c.recordingStart);
        EXPECT_EQ(rig.grouper.Duration(), c.duration);
        // The decoder's work is the player's to queue, in play order.
        EXPECT_EQ(rig.buffer.Pending(), 0);
    }
}

TEST(FrameGrouper, ASeekOutsideTheBufferRefillsFromTheNextKeyFrameOrTheGroupArriving)
{
    Rig rig;
    rig.feed({{'K', 0}, {'K', 1000}, {'P', 1040}});
    EXPECT_EQ(rig.grouper.SeekOutside(9000, rig.buffer), std::nullopt);
    EXPECT_TRUE(rig.grouper.Refilling());
    rig.listener.told.clear();
    // The old stream's pictures are dropped; the new one begins with a key frame.
    EXPECT_EQ(rig.push('P', 1080), 1);
    rig.feed({{'K', 9000}, {'P', 9040}, {'K', 10000}});
    EXPECT_FALSE(rig.grouper.Refilling());
    EXPECT_EQ(rig.listener.told, (std::vector<std::string>{"refill 9000", "seek complete", "fill 9000", "filed"}));
    EXPECT_EQ(rig.keys(), (std::vector<int>{0, 9000}));
    EXPECT_EQ(rig.grouper.RecordingStart(), 0);

    // After a restart at the new position (nothing filed since the reset),
    // the group already arriving starts the refill: its key is the target.
    for (int target : {0, 7000}) {
        SCOPED_TRACE(target);
        rig.buffer.Clear();
        rig.grouper.Reset();
        rig.feed({{'K', 7000}, {'P', 7040}});
        EXPECT_EQ(rig.grouper.SeekOutside(target, rig.buffer), 7000);
        EXPECT_FALSE(rig.grouper.Refilling());
        // Only a stream that began at the recording's start tells where it starts.
        EXPECT_EQ(rig.grouper.RecordingStart(), target == 0 ? 7000 : -1);
    }
}
