#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/shared_ptr.hpp>
#include <log4cplus/logger.h>

#include "CAVFrame.h"
#include "Frame.h"
#include "GopOwner.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace ZOR_Player {

class PictureCopier;
class VideoDecoder;

// What a group decodes with: its player's decoder and the copier that gives
// the pictures one geometry (both the player's, used by the decoding thread
// only), and whether only the key frame is decoded.
struct GopDecoding {
    VideoDecoder* decoder = nullptr;
    PictureCopier* copier = nullptr;
    bool keyFramesOnly = false;
};

// One group of pictures: a key frame and the frames that follow it up to the
// next key frame, decoded on demand into pictures keyed by their own time, and
// stepped through forward or backward by the run thread.
class Gop : public GopBase {
public:
    enum Status { NOT_DECODED = 0, KEY_DECODED = 1, DECODED = 2, CORRUPT = 3 };
    // Answers of the step operations.
    enum Step { MORE = 1, USED_UP = 3 };
    static constexpr int kDefaultInterval = 33;

    Gop();
    virtual ~Gop();

    void SetKeyFrame(const FramePtr& frame);
    void AddFrame(const FramePtr& frame);
    void Close();
    bool IsClosed();
    int Status();
    bool IsDecoded();
    bool IsCorrupt();
    // Decoded from its key frame alone (key-frames-only playback) though it
    // holds more frames: to play every picture it must be decoded again.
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
    // frame counts as undecodable); answers 1. Each picture kept is signalled
    // to the owner. When cancelled answers true between two frames, the decode
    // is given up and the group stays undecoded. room is asked before each picture is kept with the
    // bytes the group's pictures would then take; once it answers false the
    // rest of the group is not kept (its first picture always is). A picture
    // larger than PictureLimit allows is refused, before decoding when its
    // frame announces its size.
    int Decode(const GopDecoding& with, const std::function<bool()>& cancelled = std::function<bool()>(),
               const std::function<bool(std::size_t)>& room = std::function<bool(std::size_t)>());
    void ReleasePictures();

    void Rewind();
    void ToEnd();
    // Time of the picture the next StepForward(n) / StepBackward(n) will show;
    // fresh: as if the group were rewound (forward) or put to its end
    // (backward) first. Not-a-date-time when there is none.
    boost::posix_time::ptime StepTarget(int n, bool forward, bool fresh);
    // Cursor on the first picture at or after t (forward), or the last one at
    // or before t (backward), for the next step to show.
    void SeekTo(const boost::posix_time::ptime& t, bool forward);
    // One step of n pictures (the speed, or 1): picture becomes the one the
    // step shows, or empty when it shows none; the caller draws it after the
    // group's lock is released. Answers MORE, or USED_UP when the group is
    // used up in that direction.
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
    // Sends one packet (null drains) and collects every picture the decoder
    // gives back; false when the decoder refused the packet.
    bool Feed(AVCodecContext* context, AVPacket* packet, AVFrame* work, Decoding& decoding);
    void RefuseSize(Decoding& decoding, int width, int height);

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
    std::size_t decodedBytes_ = 0;
    std::mutex mutex_;
    log4cplus::Logger logger_;
};

typedef boost::shared_ptr<Gop> GopPtr;

}  // namespace ZOR_Player
