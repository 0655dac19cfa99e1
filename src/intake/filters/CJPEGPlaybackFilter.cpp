/*
 * Passes each chunk to a JpegPictureSearch with no trailing bytes, so a picture is consumed only
 * up to its FF D9; pendingLength answers only while START is set without END.
 */
#include "CJPEGPlaybackFilter.h"

namespace {
// Nothing after a picture is taken with it.
constexpr std::size_t kNoTrailing = 0;
}  // namespace

CJPEGPlaybackFilter::CJPEGPlaybackFilter() : IFilter(0) {}

boost::shared_ptr<Frame> CJPEGPlaybackFilter::process(const char* bytes, int count, int& consumed, timeval time)
{
    return search_.cut(flags_, bytes, count, consumed, time, kNoTrailing);
}

int CJPEGPlaybackFilter::type()
{
    return CODEC_JPEG;
}

long long CJPEGPlaybackFilter::pendingLength() const
{
    return (flags_ & (PROGRESS_START | PROGRESS_END)) == PROGRESS_START ? search_.pendingLength() : -1;
}
