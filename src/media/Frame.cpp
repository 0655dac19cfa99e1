/*
 * Builds each Frame, its shared count and its data block as one heap block. allocate_shared uses a
 * TrailingAllocator that places the count, with the Frame inside it, at the front and reports
 * where size + kPadding spare bytes begin. Create then zeroes the padding and records the data
 * pointer, and Append fills the payload from the front.
 */
#include "Frame.h"

#include <cstddef>
#include <cstring>
#include <limits>
#include <new>

#include <boost/smart_ptr/make_shared.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
}

// Decoders may read up to FFmpeg's padding past the payload, so this keeps the zeroed tail at
// least that long.
static_assert(Frame::kPadding == AV_INPUT_BUFFER_PADDING_SIZE, "frame padding must match FFmpeg's input padding");

namespace {

// Gives the shared count (which holds the Frame) a block with `trailing` spare
// bytes behind it and reports where they start: the frame's data block.
template <class T>
class TrailingAllocator {
public:
    using value_type = T;

    TrailingAllocator(std::size_t trailing, std::uint8_t** at) : trailing_(trailing), at_(at) {}
    template <class U>
    TrailingAllocator(const TrailingAllocator<U>& other) : trailing_(other.trailing_), at_(other.at_)
    {
    }

    T* allocate(std::size_t n)
    {
        // Example: if the count needs 40 bytes and max alignment is 16, head is 48 and the data
        // block starts at block + 48.
        const std::size_t head = headSize(n);
        // Guards the size_t addition; the bad_alloc is caught in Create, which then returns an
        // empty frame.
        if (trailing_ > std::numeric_limits<std::size_t>::max() - head)
            throw std::bad_alloc();
        auto* block = static_cast<std::uint8_t*>(::operator new(head + trailing_));
        *at_ = block + head;
        return reinterpret_cast<T*>(block);
    }
    // The data block is freed together with the count, so data_ lives exactly as long as the last
    // FramePtr.
    void deallocate(T* p, std::size_t) { ::operator delete(p); }

    template <class U>
    bool operator==(const TrailingAllocator<U>& other) const
    {
        // Rebound copies share the out-pointer, so they compare equal and can free each other's
        // blocks.
        return at_ == other.at_;
    }
    template <class U>
    bool operator!=(const TrailingAllocator<U>& other) const
    {
        return !(*this == other);
    }

private:
    template <class U>
    friend class TrailingAllocator;

    // The count's own bytes, rounded up so the data block is aligned for any type.
    static std::size_t headSize(std::size_t n)
    {
        constexpr std::size_t align = alignof(std::max_align_t);
        return (n * sizeof(T) + align - 1) / align * align;
    }

    std::size_t trailing_;
    std::uint8_t** at_;
};

}  // namespace

boost::shared_ptr<Frame> Frame::Create(int size)
{
    // The upper bound keeps size + kPadding within int. Such a size yields a frame with size 0 and
    // no data.
    if (size < 0 || size > std::numeric_limits<int>::max() - kPadding)
        return boost::make_shared<Frame>(Key());  // no block: size stays 0
    std::uint8_t* block = nullptr;
    boost::shared_ptr<Frame> frame;
    try {
        frame = boost::allocate_shared<Frame>(
            TrailingAllocator<Frame>(static_cast<std::size_t>(size) + kPadding, &block), Key());
    } catch (const std::bad_alloc&) {
        return boost::make_shared<Frame>(Key());
    }
    // Only the padding is zeroed; the payload stays unset until Append fills it.
    std::memset(block + size, 0, kPadding);
    frame->data_ = block;
    frame->size_ = size;
    frame->time_ = boost::posix_time::ptime(boost::posix_time::not_a_date_time);
    return frame;
}

Frame::~Frame() = default;

void Frame::Append(const void* bytes, int n)
{
    // A negative n means the whole size, which fits only while nothing has been appended yet.
    if (n < 0)
        n = size_;
    // Example: size 100, length 90, n 20: 20 > 10, so nothing is copied; a copy is never partial.
    if (!data_ || n > size_ - length_)
        return;
    if (n > 0) {
        std::memcpy(data_ + length_, bytes, static_cast<std::size_t>(n));
        length_ += n;
    }
}
