/*
 * Wraps a real video back-end and forwards every call to it, but DisplayImage also records each
 * successful draw under mutex_: the count, the last picture's time and, once watchFor has armed
 * it, the steady-clock moment and time of the first matching picture. watchFor must come before
 * the picture of interest is drawn, because it clears any earlier sighting; waitForWatched then
 * blocks on shown_ until that sighting exists or the limit passes.
 */
#include "ShownPictureDisplay.h"

#include "CAVFrame.h"

ShownPictureDisplay::ShownPictureDisplay(ZOR_Player::VideoPtr real) : real_(std::move(real)) {}

int ShownPictureDisplay::DisplayImage(boost::shared_ptr<ZOR::CAVFrame> picture)
{
    const int result = real_->DisplayImage(picture);
    // Only a successful draw of a frame that holds a picture is counted; failures and empty frames
    // pass the real result back untouched.
    if (result != 0 || !picture || !picture->picture())
        return result;
    // The clock is read before locking, so waiting for mutex_ does not delay the recorded moment.
    const Clock::time_point now = Clock::now();
    const boost::posix_time::ptime time = picture->time();
    bool seen = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lastTime_ = time;
        ++drawn_;
        // A from_ that is not a date matches any picture, and seen_ keeps the first match until
        // the next watchFor. With from_ at 10:00:01, a picture at 10:00:00 is skipped and one at
        // 10:00:02 is recorded.
        if (watching_ && !seen_ && (from_.is_special() || time >= from_)) {
            seen_ = seen = true;
            seenAt_ = now;
            seenTime_ = time;
        }
    }
    if (seen)
        shown_.notify_all();
    return result;
}

int ShownPictureDisplay::ScaleImage(int sourceWidth, int sourceHeight, boost::shared_ptr<ZOR::CAVFrame> with,
                                    boost::shared_ptr<ZOR::CAVFrame> picture)
{
    return real_->ScaleImage(sourceWidth, sourceHeight, with, picture);
}

void ShownPictureDisplay::watchFor(boost::posix_time::ptime from)
{
    std::lock_guard<std::mutex> lock(mutex_);
    watching_ = true;
    seen_ = false;
    from_ = from;
}

bool ShownPictureDisplay::waitForWatched(std::chrono::milliseconds limit, Clock::time_point& shown,
                                         boost::posix_time::ptime& time)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate covers spurious wakeups and returns at once if the picture was seen before the
    // wait began.
    if (!shown_.wait_for(lock, limit, [this] { return seen_; }))
        return false;
    shown = seenAt_;
    time = seenTime_;
    return true;
}

boost::posix_time::ptime ShownPictureDisplay::lastPictureTime()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return lastTime_;
}

std::uint64_t ShownPictureDisplay::drawnCount()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return drawn_;
}
