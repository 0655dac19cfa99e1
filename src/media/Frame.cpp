#include "Frame.h"

#include <cstring>
#include <limits>
#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
}

static_assert(Frame::kPadding == AV_INPUT_BUFFER_PADDING_SIZE, "frame padding must match FFmpeg's input padding");

boost::shared_ptr<Frame> Frame::Create(int size)
{
    boost::shared_ptr<Frame> frame(new Frame());
    if (size < 0 || size > std::numeric_limits<int>::max() - kPadding)
        return frame;  // no block: size stays 0
    std::uint8_t* block = new (std::nothrow) std::uint8_t[static_cast<std::size_t>(size) + kPadding];
    if (!block)
        return frame;
    std::memset(block + size, 0, kPadding);
    frame->data_ = block;
    frame->size_ = size;
    frame->time_ = boost::posix_time::ptime(boost::posix_time::not_a_date_time);
    return frame;
}

Frame::~Frame()
{
    delete[] data_;
}

void Frame::Append(const void* bytes, int n)
{
    if (n < 0)
        n = size_;
    if (!data_ || n > size_ - length_)
        return;
    if (n > 0) {
        std::memcpy(data_ + length_, bytes, static_cast<std::size_t>(n));
        length_ += n;
    }
}
