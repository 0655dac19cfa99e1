/*
 * Passes each chunk to a JpegPictureSearch with the terminator's length, so up to that many bytes
 * after a picture are consumed with it; pendingLength answers only while START is set without END.
 */
#include "CMJPEGFilter.h"

CMJPEGFilter::CMJPEGFilter(const char* terminator) : IFilter(0), terminator_(terminator ? terminator : "")
{
    logger_ = log4cplus::Logger::getInstance("CMPEGFilter");
}

boost::shared_ptr<Frame> CMJPEGFilter::process(const char* bytes, int count, int& consumed, timeval time)
{
    return search_.cut(flags_, bytes, count, consumed, time, terminator_.size());
}

int CMJPEGFilter::type()
{
    return CODEC_MJPEG;
}

long long CMJPEGFilter::pendingLength() const
{
    return (flags_ & (PROGRESS_START | PROGRESS_END)) == PROGRESS_START ? search_.pendingLength() : -1;
}
