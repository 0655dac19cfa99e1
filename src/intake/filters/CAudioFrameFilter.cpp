/*
 * Wraps each offered audio block whole into one G.726 frame timed by its capture time, marking
 * only the block after expectAudioConfiguration as configuration.
 */
#include "CAudioFrameFilter.h"

#include <boost/date_time/gregorian/gregorian_types.hpp>

CAudioFrameFilter::CAudioFrameFilter(int option) : IFilter(0), option_(option) {}

boost::shared_ptr<Frame> CAudioFrameFilter::process(const char* bytes, int count, int& consumed, timeval time)
{
    if (!bytes || count <= 0)
        return {};
    boost::shared_ptr<Frame> frame = Frame::Create(count);
    // On a failed or short allocation, consumed stays untouched and no frame returns.
    if (!frame || !frame->data() || frame->size() != count)
        return {};
    frame->Append(bytes, count);
    frame->setType(CODEC_G726);
    frame->setKind(configurationNext_ ? FRAME_AUDIO_CONFIG : FRAME_G726);
    // Cleared here so only one block becomes a configuration frame.
    configurationNext_ = false;
    static const boost::posix_time::ptime epoch(boost::gregorian::date(1970, 1, 1));
    frame->setTime(epoch + boost::posix_time::seconds(static_cast<long>(time.tv_sec)) +
                   boost::posix_time::microseconds(time.tv_usec));
    consumed = count;
    flags_ |= PROGRESS_FRAME;
    return frame;
}
