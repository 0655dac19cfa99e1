#pragma once
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "GopOwner.h"
#include "PictureCopier.h"
#include "VideoDecoder.h"

struct AVCodecContext;

// A stand-in for the archive player as the owner of groups of pictures and of a
// Gop buffer: its own decoder, the pictures shown (by MD5) and notifications
// recorded.
class GopTestOwner : public ZOR_Player::GopOwner {
public:
    // codecId: a CodecType; 0 opens no decoder.
    explicit GopTestOwner(int codecId, boost::posix_time::ptime start = boost::posix_time::ptime());

    AVCodecContext* DecoderContext() override { return decoder_.Context(); }
    ZOR_Player::PictureCopier& Copier() override { return copier_; }
    void PictureDecoded() override { ++decoded; }
    bool KeyFramesOnly() override { return keyFramesOnly; }
    void ShowPicture(const ZOR::CAVFramePtr& picture) override;
    int CurrentPlayMode() override { return playMode; }
    boost::posix_time::ptime StartTime() override { return start; }
    int Duration() override { return duration; }
    int LastPosition() override { return -1; }
    void Notify(int code) override;

    std::vector<std::string> Shown();
    std::vector<boost::posix_time::ptime> ShownTimes();
    std::vector<int> Notifications();

    // Hash every picture shown (off: only count them).
    std::atomic<bool> hashPictures{true};
    std::atomic<int> shownCount{0};
    std::atomic<int> decoded{0};
    std::atomic<bool> keyFramesOnly{false};
    std::atomic<int> playMode{1};
    std::atomic<int> duration{-1};
    boost::posix_time::ptime start;

private:
    ZOR_Player::VideoDecoder decoder_;
    ZOR_Player::PictureCopier copier_;
    std::mutex mutex_;
    std::vector<std::string> shown_;
    std::vector<boost::posix_time::ptime> shownTimes_;
    std::vector<int> notifications_;
};
