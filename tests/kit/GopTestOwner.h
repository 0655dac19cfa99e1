#pragma once
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "Gop.h"
#include "GopOwner.h"
#include "PictureCopier.h"
#include "VideoDecoder.h"

namespace ZOR_Player {
class GopBuffer;
}

// A stand-in for the archive player as the owner of groups of pictures and of a
// Gop buffer: its own decoder and picture copier, the pictures its steps show
// (by MD5) and the notifications recorded.
class GopTestOwner : public ZOR_Player::GopOwner {
public:
    // codecId: a CodecType; 0 opens no decoder.
    explicit GopTestOwner(int codecId, boost::posix_time::ptime start = boost::posix_time::ptime());

    void PictureDecoded() override { ++decoded; }
    boost::posix_time::ptime StartTime() override { return start; }
    int Duration() override { return duration; }
    int LastPosition() override { return -1; }
    void Notify(int code) override;

    // What this owner's groups decode with: its decoder and copier, and the
    // key-frames-only switch below.
    ZOR_Player::GopDecoding Decoding();
    // A Gop buffer decodes with the same.
    void Own(ZOR_Player::GopBuffer& buffer);
    // A step of the group, its picture shown as the player shows it; answers
    // the step's answer.
    int StepForward(ZOR_Player::Gop& gop, int n);
    int StepBackward(ZOR_Player::Gop& gop, int n);

    std::vector<std::string> Shown();
    std::vector<boost::posix_time::ptime> ShownTimes();
    std::vector<int> Notifications();

    // Hash every picture shown (off: only count them).
    std::atomic<bool> hashPictures{true};
    std::atomic<int> shownCount{0};
    std::atomic<int> decoded{0};
    std::atomic<bool> keyFramesOnly{false};
    std::atomic<int> duration{-1};
    boost::posix_time::ptime start;

private:
    int step(ZOR_Player::Gop& gop, int n, bool forward);
    void show(const ZOR::CAVFramePtr& picture);

    ZOR_Player::VideoDecoder decoder_;
    ZOR_Player::PictureCopier copier_;
    std::mutex mutex_;
    std::vector<std::string> shown_;
    std::vector<boost::posix_time::ptime> shownTimes_;
    std::vector<int> notifications_;
};
