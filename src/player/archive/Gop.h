#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>
#include <log4cplus/logger.h>

#include "CAVFrame.h"
#include "Frame.h"
#include "GopOwner.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace ZOR_Player {

class Gop;
class PictureCopier;
class PictureLimit;
class VideoDecoder;
typedef boost::shared_ptr<Gop> GopPtr;

// A run of groups of one stream decoded forward one after the other without
// emptying the decoder between them: the decoder keeps its tables and its
// reference pictures, so the pictures a group's frames depend on in the one
// before it (B pictures in front of its key picture) decode, and the last
// pictures of a group, held back by the decoder for reordering, come out with
// the next group's first frames and join their own group then. Belongs to the
// decoding thread.
struct DecodeChain {
    // Asked when a group's frames have all been sent: true when the group
    // following it in the stream is decoded next, so the decoder is left
    // holding the group's last pictures. Without it every group is drained.
    std::function<bool(const GopPtr&)> keepOpen;
    GopPtr open;                // the group whose last pictures the decoder may hold
    std::uint64_t decode = 0;   // the decode of it they belong to
    boost::posix_time::ptime base;  // packet times count from it while the run lasts
};

// What a group decodes with: its player's decoder and the copier that gives
// the pictures one geometry (both the player's, used by the decoding thread
// only), whether only the key frame is decoded, and the decoding thread's
// chain, if it decodes consecutive groups as one run.
struct GopDecoding {
    VideoDecoder* decoder = nullptr;
    PictureCopier* copier = nullptr;
    bool keyFramesOnly = false;
    DecodeChain* chain = nullptr;
};

// One group of pictures: a key frame and the frames that follow it up to the
// next key frame, decoded on demand into pictures keyed by their own time, and
// stepped through forward or backward by the run thread.
class Gop : public GopBase, public boost::enable_shared_from_this<Gop> {
public:
    enum Status { NOT_DECODED = 0, KEY_DECODED = 1, DECODED = 2, CORRUPT = 3 };
    // Answers of the step operations: PENDING when the group's pictures so
    // far are used up but its last ones are still in the decoder.
    enum Step { MORE = 1, PENDING = 2, USED_UP = 3 };
    static constexpr int kDefaultInterval = 33;

    Gop();
    virtual ~Gop();

    void SetKeyFrame(const FramePtr& frame);
    // The group that came right before this one in the same stream; a group
    // without one starts a new run of decoding.
    void SetPredecessor(const GopPtr& before);
    bool Follows(const GopPtr& before);
    void AddFrame(const FramePtr& frame);
    // Feeding thread: the group is being built, its frames still arriving
    // (BeginArriving), or has all it will get (EndArriving: filed, or dropped
    // with its stream). A group that is arriving when its decode begins is
    // decoded as its frames come (see Decode).
    void BeginArriving();
    void EndArriving();
    bool Arriving();
    // Decoded as its frames arrive: the decoder holds its state between
    // Decode calls (the chain's open group), and more pictures are to come.
    bool Growing();
    // Growing, with frames arrived since its last Decode, or all of them
    // arrived: a Decode has work.
    bool CanGrow();
    void Close();
    bool IsClosed();
    int Status();
    bool IsDecoded();
    bool IsCorrupt();
    // Decoded but for its last pictures, which the decoder still holds for
    // the next group of its run.
    bool TailPending();
    // Decoded from its key frame alone (key-frames-only playback) though it
    // holds more frames, or from the frames that had arrived when its decode
    // as they came was given up: to play every picture it must be decoded again.
    bool KeyOnly();
    boost::posix_time::ptime KeyTime();
    boost::posix_time::ptime LastFrameTime();
    FramePtr KeyFrame();
    // The frames after the key frame, in arrival order.
    std::vector<FramePtr> Frames();
    // Payload bytes of all frames held.
    std::size_t EncodedBytes();
    // Bytes of the decoded pictures held.
    std::size_t DecodedBytes();
    int FrameInterval();

    boost::posix_time::ptime CurrentPictureTime();
    boost::posix_time::ptime NextPictureTime();
    // Milliseconds from the picture at the cursor to the one after it; the
    // frame interval when there is no valid time.
    int NextPictureDelta();
    // Time of the picture shown last from this group; not-a-date-time when none.
    boost::posix_time::ptime ShownPictureTime();

    // Decodes the group with what it is given (without a decoder the key
    // frame counts as undecodable); answers 1. With a chain, a group that
    // follows the chain's open one continues its run; any other group ends
    // the run first (EndChain). Each picture kept is signalled
    // to the owner. When cancelled answers true between two frames, the decode
    // is given up and the group stays undecoded. room is asked before each picture is kept with the
    // bytes the group's pictures would then take; once it answers false the
    // rest of the group is not kept (its first picture always is). A picture
    // larger than PictureLimit allows is refused, before decoding when its
    // frame announces its size.
    //
    // A group still arriving (and not decoded from key frames only) is
    // decoded as its frames come: each call decodes the frames arrived since
    // the last, and its pictures join the group at once, so playback steps
    // through them while the rest arrives (a step at the last one answers
    // PENDING). The decoder stays with it (the chain's open group) until the
    // call after its last frame ends the group as a whole decode ends. Until
    // the first picture is out, a decode that began the run drains the
    // decoder for the key picture and begins again at the key frame with
    // the next frames, so the first picture never waits for the decoder's
    // reordering delay. Ending the chain meanwhile (another group decoded)
    // gives the growing up: the group keeps the pictures out so far, every
    // one before the last in display order, and is to be decoded again (KeyOnly).
    int Decode(const GopDecoding& with, const std::function<bool()>& cancelled = std::function<bool()>(),
               const std::function<bool(std::size_t)>& room = std::function<bool(std::size_t)>());
    // Lets the pictures go. The time of the picture shown last, played
    // forward, is kept: decoded again, the group goes on after it.
    void ReleasePictures();
    // Drains the decoder of the chain's open group's last pictures, gives them
    // to it and empties the decoder: the next group starts a new run.
    static void EndChain(const GopDecoding& with);

    void Rewind();
    void ToEnd();
    // Time of the picture the next StepForward(n) / StepBackward(n) will show;
    // fresh: as if the group were rewound (forward) or put to its end
    // (backward) first. Not-a-date-time when there is none. A single step
    // forward at the last picture so far, with more to come, will show the
    // first frame after it in display order (while frames still arrive, at
    // most the smallest gap between two frames after it).
    boost::posix_time::ptime StepTarget(int n, bool forward, bool fresh);
    // Cursor on the first picture at or after t (forward), or the last one at
    // or before t (backward), for the next step to show.
    void SeekTo(const boost::posix_time::ptime& t, bool forward);
    // One step of n pictures (the speed, or 1): picture becomes the one the
    // step shows, or empty when it shows none; the caller draws it after the
    // group's lock is released. Answers MORE, or USED_UP when the group is
    // used up in that direction; forward, PENDING at the last picture so far
    // when more are to come (its tail in the decoder, the group growing or
    // to be decoded again, see KeyOnly).
    int StepForward(int n, ZOR::CAVFramePtr& picture);
    int StepBackward(int n, ZOR::CAVFramePtr& picture);

    // The picture at the cursor, or the first one when the cursor is at the end.
    ZOR::CAVFramePtr CurrentPicture();
    std::vector<ZOR::CAVFramePtr> Pictures();

private:
    typedef std::map<boost::posix_time::ptime, ZOR::CAVFramePtr> PictureMap;

    // Marks the picture as the one on screen and hands it out to be shown.
    void Show(PictureMap::iterator picture, ZOR::CAVFramePtr& shown);
    struct Decoding;
    struct Growth;
    struct Whole;
    struct GrowPass;
    // Group lock held: the key frame and (all) the frames after it; false,
    // the group corrupt, when there is no key frame with a valid time.
    bool framesLocked(std::vector<FramePtr>& frames, bool all);
    // Group lock held: no key picture came out: the pictures go, the group is corrupt.
    void corruptLocked();
    // Decoder thread: whether the decode goes on with the chain's run (this
    // group follows its open one, which is not growing); ends the run otherwise.
    bool joinRun(const GopDecoding& with, DecodeChain* chain, bool keyOnly);
    // Decoder thread: a decode continuing the run takes the chain's open group
    // over (times from the run's base, earlier pictures to it); the chain lets it go.
    static void takeRun(DecodeChain* chain, bool continues, Decoding& decoding);
    // Decoder thread: the decoder holds this group's last pictures for the chain's next group.
    void openRun(DecodeChain* chain, std::uint64_t decode, const boost::posix_time::ptime& base);
    // Decoder thread, every frame sent: leaves the decoder holding the last
    // pictures when the key picture is out (keyOut) and the chain keeps the
    // group open, else drains and empties it; answers whether left open.
    bool endSending(AVCodecContext* context, DecodeChain* chain, AVFrame* work, Decoding& decoding, bool keyOut);
    // Decoder thread: sends a whole decode's frames and drains or leaves the
    // decoder open; takes no group lock.
    void feedWhole(AVCodecContext* context, Whole& whole, Decoding& decoding, const std::function<bool()>& cancelled);
    // Decoder thread: a whole decode's pictures become the group's (corrupt
    // without its key picture); takes the group lock.
    void keepWhole(const Whole& whole, Decoding& decoding);
    // Decodes the frames arrived since the last call of a growing group
    // (begun by the first call), and ends the group once all arrived.
    int grow(const GopDecoding& with, const std::function<bool()>& cancelled,
             const std::function<bool(std::size_t)>& room);
    // Decoder thread: a growing decode's first call begins it (in the chain's
    // run or a new one); after a restart, begins again in the emptied decoder.
    void startGrowth(const GopDecoding& with, const boost::posix_time::ptime& key);
    // Decoder thread: sends the frames arrived since the last call, then
    // restarts for the key picture, ends the sending or empties the decoder.
    void sendGrowth(AVCodecContext* context, DecodeChain* chain, GrowPass& pass, const std::function<bool()>& cancelled);
    // Decoder thread: the call's pictures join the group (corrupt when the key
    // frame was refused); the group before it learns its tail is out.
    void keepGrowth(const GrowPass& pass);
    // Decoder thread: updates the frame interval, ends the growing decode once
    // done, and leaves the chain open on the group while it goes on.
    void settleGrowth(DecodeChain* chain, const GrowPass& pass);
    // Decoder thread: sends frames[from, to) to the decoder; false when the
    // key frame (index 0) was refused.
    bool feedFrames(AVCodecContext* context, AVPacket* packet, AVFrame* work, Decoding& decoding, PictureLimit& limit,
                    const std::vector<FramePtr>& frames, std::size_t from, const std::function<bool()>& cancelled,
                    bool* stopped);
    // Pictures of a growing decode join the group (dropped when it was
    // released meanwhile); the step at the last picture so far goes on with them.
    void publish(Decoding& decoding, std::uint64_t decode);
    // Ends a growing decode: every frame sent (whole) or given up.
    void endGrowth(bool whole);
    // Sends one packet (null drains) and collects every picture the decoder
    // gives back; false when the decoder refused the packet.
    bool Feed(AVCodecContext* context, AVPacket* packet, AVFrame* work, Decoding& decoding);
    void RefuseSize(Decoding& decoding, int width, int height);
    // A picture of this group that came out of the decoder after the group
    // was decoded (the chain's next group pushed it out); kept when that
    // decode's pictures are still held.
    void AddLate(const boost::posix_time::ptime& time, const ZOR::CAVFramePtr& picture, std::uint64_t decode);
    // Every late picture of that decode is out.
    void TailDone(std::uint64_t decode);

    // All under mutex_ but growth_: the frames, the pictures and the cursor,
    // and where decoding stands.
    FramePtr key_;
    std::vector<FramePtr> frames_;
    int interval_ = kDefaultInterval;
    PictureMap pictures_;
    PictureMap::iterator cursor_;
    PictureMap::iterator shown_;  // last picture shown, end when none
    bool forward_ = true;         // direction of the last step
    int status_ = NOT_DECODED;
    bool closed_ = false;
    bool keyOnly_ = false;
    bool tailPending_ = false;
    bool arriving_ = false;
    bool growing_ = false;
    // Decoded from part of its frames (its growing given up, or decoded
    // whole while still arriving): a step at its last picture waits for it
    // to be decoded again.
    bool partial_ = false;
    std::size_t grownFrom_ = 0;  // frames (key included) there were at the growing decode's last call
    // The picture shown last when the pictures were let go, played forward:
    // decoded again, the cursor goes on after it.
    boost::posix_time::ptime resumeAfter_;
    std::size_t decodedBytes_ = 0;
    std::uint64_t decode_ = 0;  // counts decodes and releases: a late picture of an older one is dropped
    boost::weak_ptr<Gop> predecessor_;
    // The growing decode's state: decoder thread only.
    std::unique_ptr<Growth> growth_;
    std::mutex mutex_;
    log4cplus::Logger logger_;
};

}  // namespace ZOR_Player
