#pragma once
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <log4cplus/logger.h>

#include "Gop.h"
#include "GopOwner.h"

namespace ZOR_Player {

// The archive player's store of groups of pictures, keyed by milliseconds from
// the start time, with the run thread's cursor and a decoder thread that
// decodes queued groups. Positions in it are kept as keys, so removing groups
// never leaves a cursor or mark dangling. The cursor operations are told the
// play direction (a PlayMode) by their caller.
class GopBuffer : public GopBase {
public:
    static constexpr int kRingSize = 10;
    // Groups holding decoded pictures at a time: the group playing and the
    // two the player decodes ahead of it in the play direction (its
    // kReadAhead). Reverse play needs no more: it decodes whole groups ahead
    // in its own direction. The group whose picture is on screen is kept
    // besides (see Showing).
    static constexpr int kDecodedGroups = 3;
    // Forward play over groups of kForwardAheadMs or longer holds less. Once
    // the run thread walks or looks forward, the decoder leaves a queued
    // group that lies that far beyond the first group ahead of the cursor
    // until the cursor moves on, and the groups the cursor has passed let
    // their pictures go (the one on screen once the next is shown). The
    // group playing and the one after it then hold pictures, and the next
    // decode has the time the group after the cursor plays, half a second or
    // more, to be done. Shorter groups (one picture each, say) decode ahead
    // as reverse play does; key-frames-only play too.
    static constexpr int kForwardAheadMs = 500;
    // Bytes of one picture and pictures of one group the decoded budget is
    // made for: 1080p YUV 4:2:0, a second of pictures at 30 a second.
    static constexpr std::size_t kBudgetPictureBytes = 1920 * 1080 * 3 / 2;
    static constexpr std::size_t kBudgetGroupPictures = 30;
    // Bytes the decoded groups may hold: kDecodedGroups such groups (267 MiB).
    // Larger groups hold fewer; a group alone never holds more.
    static constexpr std::size_t kDefaultDecodedBudget = kDecodedGroups * kBudgetGroupPictures * kBudgetPictureBytes;
    static constexpr std::size_t kDefaultEncodedBudget = 512u << 20;

    GopBuffer(int firstMarkPercent, int secondMarkPercent, int capacity);
    GopBuffer(const GopBuffer&) = delete;
    GopBuffer& operator=(const GopBuffer&) = delete;
    ~GopBuffer();

    // Byte budgets; the default ones suit playback, tests shrink them.
    void SetBudgets(std::size_t decodedBytes, std::size_t encodedBytes);
    // What the decoder thread decodes the groups with: the owner's decoder
    // and picture copier, which outlive the decoder thread. Set once right
    // after construction, like the owner; without them no group decodes.
    void SetDecoder(VideoDecoder* decoder, PictureCopier* copier);

    // Files a finished group: 1, or -1 when the buffer stayed full for a second
    // or is being stopped.
    int Add(int key, const GopPtr& gop);
    bool IsFull();
    int Capacity() const { return capacity_; }
    int Count();
    // First and last added group in whole seconds from the start time, the
    // group arriving after it included (playback may be in it); -1 and -1
    // when nothing is filed.
    void GetRange(int* first, int* last);
    // The second lies in the groups filed (a seek there needs no refill).
    bool Has(int seconds);

    // Run thread: places the cursor on the group that holds ms; while
    // nothing is filed, on the group arriving.
    GopPtr GetGopAt(int ms);
    // The group after the cursor in the play direction (forward, the group
    // arriving after the last one filed), moving the cursor onto it or not.
    GopPtr NextInDirection(int playMode);
    GopPtr PeekNext(int playMode);
    // Up to count groups after the cursor in the play direction, nearest
    // first (forward, the group arriving last).
    std::vector<GopPtr> PeekAhead(int count, int playMode);
    bool AtStart();
    bool NeedsMoreForward(int position);
    bool NeedsMoreBackward(int position);

    // Decode queue.
    void Queue(const GopPtr& gop);
    // Run thread: a decoded group it is about to play. When the decoded groups
    // exceed their budget, those needed longest ago let their pictures go
    // first, so that playing back over groups decoded in the other direction
    // does not release the ones about to be shown.
    void Keep(const GopPtr& gop);
    void ClearQueue(int direction = 0);
    // Feeding thread: the group being built (key: its key), not filed yet,
    // or none. The cursor may go on into it from the last group filed (or
    // be placed on it while nothing is filed): it decodes as its frames
    // arrive (see Gop::Decode), and once filed it is a group like the others.
    void Arriving(int key, const GopPtr& gop);
    // Feeding thread: a frame joined gop, the group being built.
    void FrameArrived(const GopPtr& gop);
    // Run thread: gop's picture is on screen. Its pictures are kept while it
    // is: a turn continues from that picture, and with groups of one picture
    // (MJPEG) it is often not the group at the cursor.
    void Showing(const GopPtr& gop);
    // Run thread, needing gop's last pictures without going on forward into
    // the next group (playing it backward from its end, or a seek into it):
    // when the decoder still holds them (kept for the next group of its run)
    // and nothing is queued, they are drained into it now.
    void Drain(const GopPtr& gop);
    // Groups queued or being decoded, those held back for forward play (see
    // kForwardAheadMs) left out.
    int Pending();
    // Groups currently holding decoded pictures, and their bytes.
    int DecodedGroups();
    std::size_t DecodedBytes();
    std::size_t EncodedBytes();
    // Groups decoded since construction (a decode of a group counts each time).
    std::uint64_t Decodes() const { return decodes_; }

    void Clear();
    void Start();
    void StopDecoder();
    void Stop();

    void SetKeyFramesOnly(bool on) { keyFramesOnly_ = on; }
    bool KeyFramesOnly() const { return keyFramesOnly_; }

private:
    struct Entry {
        GopPtr gop;
        std::size_t bytes = 0;
    };
    typedef std::map<int, Entry> Map;

    void Decoder();
    // Decoder thread: waits for the next group to decode (the growing one,
    // *grown, or the first queued not held back) and takes it; null to look
    // again, or with *stop once stopping, the run ended. Takes the ring lock.
    GopPtr nextGroup(const GopDecoding& with, bool* grown, bool* stop);
    // Decoder thread: decodes gop without the ring lock (a queued group from
    // scratch, a growing one by its new frames); a failure ends the run.
    void decodeGroup(const GopDecoding& with, const GopPtr& gop, bool grown);
    // Decoder thread: files gop as decoded under the ring lock, makes room for
    // its pictures and tells the owner.
    void groupDecoded(const GopDecoding& with, const GopPtr& gop, bool grown);
    // Decoder thread: ends its run of groups (their last pictures drained).
    void endChain(const GopDecoding& with);
    // With the buffer lock held: the group at the cursor, the one arriving
    // included; the one beside the group at key in a direction (its key in
    // *at); null when none.
    GopPtr atCursorLocked();
    GopPtr besideLocked(int key, bool forward, int* at);
    // GetRange, the group arriving included or not.
    void range(int* first, int* last, bool arriving);
    // Decoder thread, while gop decodes and once it is decoded: lets other
    // groups' pictures go, the oldest first but never those of the group
    // playing (at the cursor) or the one on screen, while more than kDecodedGroups would hold
    // pictures or theirs and gop's bytes would exceed the decoded budget,
    // and in forward play the groups behind the cursor whatever the count;
    // answers whether gop may hold bytes. A group thus never holds more than
    // the budget, and all of them together no more than the budget beside the
    // group playing.
    bool MakeRoom(const GopPtr& gop, std::size_t bytes);
    // The groups not to be decoded yet (see kForwardAheadMs), nearest first,
    // at most kRingSize of them. Takes the buffer lock.
    std::vector<GopPtr> HeldBack();
    // Run thread, the cursor moved: a group held back may be decoded now.
    void CursorMoved();
    // In forward play, the group at the cursor and its key time (key set);
    // otherwise null and not-a-date-time. Takes the buffer lock.
    GopPtr PassedFrom(boost::posix_time::ptime* key);
    // gop lies before the group whose key time is key (none when key is
    // not-a-date-time).
    static bool Passed(const GopPtr& gop, const boost::posix_time::ptime& key);
    // Run thread: lets go of the groups forward play has passed, but for
    // the one on screen and the one in the decoder.
    void ReleasePassed();
    // With the buffer lock held.
    void ComputeMarks();
    bool Trim(bool forward);
    Map::iterator At(const std::optional<int>& key);
    int KeyOf(const std::optional<int>& mark) const;
    bool FullLocked() const;

    const int firstPercent_;
    const int secondPercent_;
    const int capacity_;
    std::size_t decodedBudget_ = kDefaultDecodedBudget;
    std::size_t encodedBudget_ = kDefaultEncodedBudget;
    VideoDecoder* videoDecoder_ = nullptr;
    PictureCopier* copier_ = nullptr;

    // The groups, the cursor and the marks, and the group arriving: under mutex_.
    std::mutex mutex_;
    std::condition_variable room_;
    bool stopping_ = false;
    Map groups_;
    std::size_t encodedBytes_ = 0;
    std::optional<int> cursor_, lastAdded_;
    // The direction the run thread walked or looked in last; none yet after
    // a Clear.
    enum Direction { UNKNOWN, FORWARD, BACKWARD } direction_ = UNKNOWN;
    std::optional<int> mark25_, mark50_, mark90_, mark10_;
    GopPtr arriving_;      // the group being built, not in groups_
    int arrivingKey_ = 0;  // its key

    // The decode queue and what the decoder thread holds, and the groups
    // holding pictures: under ringMutex_ (the atomics read anywhere).
    std::mutex ringMutex_;
    std::condition_variable ringCondition_;
    std::atomic<bool> decoding_{false};
    std::deque<GopPtr> ring_;       // queued, not yet taken by the decoder
    GopPtr inDecoder_;              // the group being decoded
    GopPtr open_;                   // the group whose last pictures the decoder holds
    GopPtr drainAsked_;             // playback waits for them
    GopPtr growing_;                // decoded as its frames arrive (see Gop::Decode)
    GopPtr showing_;                // its picture is on screen
    std::deque<GopPtr> decoded_;    // groups holding pictures, needed longest ago first
    std::uint64_t cursorMoves_ = 0; // the decoder looks at the groups held back again when it changes
    std::atomic<std::uint64_t> decodes_{0};
    std::thread decoder_;

    std::atomic<bool> keyFramesOnly_{false};
    log4cplus::Logger logger_;
};

typedef boost::shared_ptr<GopBuffer> GopBufferPtr;

}  // namespace ZOR_Player
