/*
 * Helpers shared by the archive player tests. groups() opens a new group at each key frame, feeds
 * it the picture frames that follow, and closes only the last group. pictureTimes sorts the
 * picture times into display order. leadingPictures picks MPEG-4 pictures that, in stream order,
 * follow a key frame other than the first yet carry an earlier time.
 */
#include "PlayerTestSupport.h"

#include <algorithm>
#include <set>

#include "Codes.h"

namespace PlayerTestSupport {

boost::posix_time::ptime timeOf(std::int64_t ms)
{
    // Milliseconds since the Unix epoch, so timeOf(kStartMs) is the recordings' start time.
    return boost::posix_time::ptime(boost::gregorian::date(1970, 1, 1)) + boost::posix_time::milliseconds(ms);
}

std::string recording(const PlaybackRecording::Shape& s)
{
    return PlaybackRecording::make(LUMORRA_TEST_RECORDINGS, s);
}

PlaybackRecording::Shape shape(PlaybackRecording::Codec codec)
{
    // Only the codec is set; every other field keeps its default.
    PlaybackRecording::Shape s;
    s.codec = codec;
    return s;
}

namespace {
bool isPicture(const FramePtr& f)
{
    return f->kind() == FRAME_KEY || f->kind() == FRAME_PREDICTED || f->kind() == FRAME_BIDIR ||
           f->kind() == FRAME_SPRITE;
}
}  // namespace

std::vector<std::pair<int, ZOR_Player::GopPtr>> groups(const std::vector<FramePtr>& frames, ZOR_Player::GopOwner* owner,
                                                       boost::posix_time::ptime start)
{
    std::vector<std::pair<int, ZOR_Player::GopPtr>> out;
    for (const FramePtr& f : frames) {
        // The key is the group's millisecond offset from start, narrowed to int.
        if (f->kind() == FRAME_KEY) {
            ZOR_Player::GopPtr gop(new ZOR_Player::Gop());
            gop->SetOwner(owner);
            gop->SetKeyFrame(f);
            out.emplace_back(static_cast<int>((f->time() - start).total_milliseconds()), gop);
        } else if (isPicture(f) && !out.empty()) {
            out.back().second->AddFrame(f);
        }
    }
    // Leaving earlier groups open lets a decode chain tell the last group apart from the others.
    if (!out.empty())
        out.back().second->Close();
    return out;
}

std::vector<boost::posix_time::ptime> pictureTimes(const std::vector<FramePtr>& frames)
{
    std::vector<boost::posix_time::ptime> times;
    for (const FramePtr& f : frames)
        if (isPicture(f))
            times.push_back(f->time());
    // Frames arrive in stream order, so sorting by time gives display order.
    std::sort(times.begin(), times.end());
    return times;
}

std::vector<boost::posix_time::ptime> leadingPictures(const std::vector<FramePtr>& frames)
{
    std::vector<boost::posix_time::ptime> out;
    boost::posix_time::ptime key;
    bool first = true;
    for (const FramePtr& f : frames) {
        if (f->kind() == FRAME_KEY) {
            // A default ptime is special, so `first` turns false only at the second key frame;
            // pictures under the first key frame are never counted.
            if (!key.is_special())
                first = false;
            key = f->time();
        } else if (isPicture(f) && !first && f->type() == CODEC_MPEG4 && f->time() < key) {
            out.push_back(f->time());
        }
    }
    // Sorted so that callers can search it with binary_search.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace PlayerTestSupport
