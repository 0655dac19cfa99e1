#pragma once
#include <atomic>
#include <mutex>
#include <optional>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <log4cplus/logger.h>

#include "Frame.h"
#include "Gop.h"
#include "GopBuffer.h"
#include "GopOwner.h"

namespace ZOR_Player {

// Puts the archive stream's frames together into groups of pictures, each
// from a key frame to the next, and files every whole group into the Gop
// buffer. The group being built is the buffer's arriving group meanwhile
// (GopBuffer::Arriving), which playback may go on into before it is filed. It decodes nothing and queues nothing for decoding: it tells its
// listener what it filed, and the player queues a group filed within the
// read-ahead of the group playing after those in front of it, under the run
// thread's step lock, as the run thread queues; so groups never reach the
// decoder in two orders.
//
// It also knows where the recording starts (the key of its first group, once
// the stream began there) and how long it is (once the end came).
//
// Threads: Push runs on the feeding thread; SeekOutside, Reset and
// SetDuration on the page's thread; the rest on any thread. What it builds is
// under lock_; it calls into the Gop buffer with no lock of its own held, and
// into a Gop only under lock_ (a Gop takes no lock of the grouper).
class FrameGrouper {
public:
    // What the grouper tells the player it feeds; every call on the feeding
    // thread, with no lock of the grouper held unless said.
    class Listener {
    public:
        virtual ~Listener() = default;
        // A key frame came: answers the start time, which becomes the key
        // frame's time when it was unset.
        virtual boost::posix_time::ptime StartsAt(boost::posix_time::ptime keyTime) = 0;
        // A whole group was filed into the buffer.
        virtual void GroupFiled(const GopPtr& gop) = 0;
        // The first group of a fill (after a reset or a seek outside the
        // buffer) began: playback may begin with it before it is whole.
        virtual void FillBegun(const GopPtr& gop) = 0;
        // The first key frame after a seek outside the buffer: playback goes
        // on at key. Called under the grouper's lock, before Refilling turns
        // false; it takes no lock.
        virtual void RefillArrived(int key) = 0;
        // After RefillArrived, with the lock released.
        virtual void SeekComplete() = 0;
        virtual void BufferFull() = 0;
        virtual void RecordingEnded() = 0;
    };

    // owner: the owner of the groups built (they tell it what they decode).
    FrameGrouper(GopOwner& owner, Listener& listener);

    // Feeding thread: takes one frame; answers as IPlayer::PushFrame does
    // (1 taken or dropped, 0 empty or the end, -1 the buffer refused a group,
    // the frame to come again).
    int Push(const FramePtr& frame, GopBuffer& buffer);

    // Page thread: a seek to ms that the buffer does not hold. When nothing
    // was filed since the reset, the group being built is the first of the
    // stream the session was restarted on at the new position: it starts the
    // refill, and its key is answered. Otherwise the group being built is
    // dropped and the fill begins again at the next key frame (Refilling).
    std::optional<int> SeekOutside(int ms, GopBuffer& buffer);
    // Waiting for the first key frame after a seek outside the buffer.
    bool Refilling();
    // Forgets the stream, keeping the start time (the player's).
    void Reset();

    // Milliseconds from start to t, clamped to an int; -1 when either is unset.
    static int Offset(const boost::posix_time::ptime& t, const boost::posix_time::ptime& start);

    // Key of the recording's first group once the stream delivered it; -1
    // while unknown.
    int RecordingStart() const { return recordingStart_; }
    // Milliseconds from the start time to the end of the recording; -1 until known.
    int Duration() const { return duration_; }
    void SetDuration(int ms) { duration_ = ms; }

private:
    int pushEnd(const FramePtr& frame, GopBuffer& buffer);
    int pushKey(const FramePtr& frame, GopBuffer& buffer);
    // Without lock_: a group dropped while it was being built gets no more frames.
    static void endArriving(const GopPtr& dropped, GopBuffer& buffer);
    // Under lock_: SeekOutside's work; the group being built that it drops in *dropped.
    std::optional<int> seekOutside(int ms, GopBuffer& buffer, GopPtr* dropped);
    // Under lock_: the key frame at c starts a new group after the one just
    // filed (filed: its key, when there is one); answers whether it ends a refill.
    bool beginGroup(const FramePtr& frame, int c, const GopPtr& filed, std::optional<int> filedKey, bool firstOfFill);
    int offset(const boost::posix_time::ptime& t);

    GopOwner& owner_;
    Listener& listener_;

    // All under lock_.
    std::mutex lock_;
    // Keys of the group before the previous one, the previous one, and the
    // one being built.
    int keyHistory_[3] = {0, 0, 0};
    GopPtr building_;
    // The key of the last group filed from the stream since the last reset
    // or refill: a key picture at or before it belongs to a group that came
    // before (a stream the session started again further back).
    std::optional<int> filedKey_;
    bool refilling_ = false;
    // Where the fill began: -1 after a reset, else the seek's target (ms). A
    // fill that began at the recording's start finds its first group there.
    int fillFrom_ = -1;

    // Written on the feeding and the page's thread, read anywhere.
    std::atomic<int> recordingStart_{-1};
    std::atomic<int> duration_{-1};
    log4cplus::Logger logger_;
};

}  // namespace ZOR_Player
