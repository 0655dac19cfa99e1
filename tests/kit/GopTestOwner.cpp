/*
 * Acts as the owner for Gop tests. Groups and buffers get its one decoder and copier. Each picture
 * a step yields is counted and, with hashing on, its MD5 and time are recorded. Notifications are
 * logged too. One mutex guards the recorded lists, which are read back as copies, so decoding
 * threads and the test may run at once.
 */
#include "GopTestOwner.h"

#include "GopBuffer.h"
#include "PlaybackRecording.h"

GopTestOwner::GopTestOwner(int codecId, boost::posix_time::ptime startTime) : start(startTime)
{
    // Codec 0 leaves the decoder unopened, for tests that never decode.
    if (codecId != 0)
        decoder_.Open(codecId);
}

ZOR_Player::GopDecoding GopTestOwner::Decoding()
{
    return ZOR_Player::GopDecoding{&decoder_, &copier_, keyFramesOnly};
}

void GopTestOwner::Own(ZOR_Player::GopBuffer& buffer)
{
    buffer.SetOwner(this);
    buffer.SetDecoder(&decoder_, &copier_);
}

int GopTestOwner::StepForward(ZOR_Player::Gop& gop, int n)
{
    return step(gop, n, true);
}

int GopTestOwner::StepBackward(ZOR_Player::Gop& gop, int n)
{
    return step(gop, n, false);
}

int GopTestOwner::step(ZOR_Player::Gop& gop, int n, bool forward)
{
    ZOR::CAVFramePtr picture;
    const int r = forward ? gop.StepForward(n, picture) : gop.StepBackward(n, picture);
    // A step may yield no picture; only a yielded picture is counted or hashed.
    if (picture)
        show(picture);
    return r;
}

void GopTestOwner::show(const ZOR::CAVFramePtr& picture)
{
    // The count rises even with hashing off, and needs no lock because it is atomic.
    ++shownCount;
    if (!hashPictures)
        return;
    const std::string sum = PlaybackRecording::md5(picture->picture());
    std::lock_guard<std::mutex> lock(mutex_);
    shown_.push_back(sum);
    shownTimes_.push_back(picture->time());
}

void GopTestOwner::Notify(int code)
{
    std::lock_guard<std::mutex> lock(mutex_);
    notifications_.push_back(code);
}

std::vector<std::string> GopTestOwner::Shown()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return shown_;
}

std::vector<boost::posix_time::ptime> GopTestOwner::ShownTimes()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return shownTimes_;
}

std::vector<int> GopTestOwner::Notifications()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return notifications_;
}
