#include "CAVFrame.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/mem.h>
}

namespace ZOR {

CAVFrame::CAVFrame(AVFrame* picture) : picture_(picture) {}

CAVFrame::CAVFrame(AVFrame* picture, const boost::posix_time::ptime& time)
    : picture_(picture), time_(time)
{
}

CAVFrame::~CAVFrame()
{
    if (!picture_)
        return;
    // A picture filled by av_image_alloc owns one block at data[0]; a decoded
    // picture holds reference-counted buffers that av_frame_free releases.
    if (!picture_->buf[0])
        av_freep(&picture_->data[0]);
    av_frame_free(&picture_);
}

}  // namespace ZOR
