/*
 * Implements the clip buffer as one growing byte array guarded by lock_. AddDataBlock appends and
 * grows the array through Extend, and reset rewinds both positions. The frame and event members
 * answer nothing, and resyncTime only sets the base flag.
 */
#include "AVIFileBuffer.h"

#include <algorithm>
#include <cstring>

#include <log4cplus/loggingmacros.h>

#include "BufferErrorException.h"
#include "ScopedCriticalSection.h"

// Example: initialSize 1000000 with the default bound gives capacity 1000000 and growth 100000,
// while initialSize 1000 gives growth kMinStep (4096). The store always holds at least one byte,
// even at capacity 0.
AVIFileBuffer::AVIFileBuffer(int initialSize, long long bound)
    : bound_(std::clamp<long long>(bound, 0, kLimit)),
      capacity_(static_cast<int>(std::clamp<long long>(initialSize, 0, std::min<long long>(kInitialLimit, bound_)))),
      growth_(std::max(capacity_ / kStepsPerInitialSize, kMinStep)),
      store_(new char[static_cast<std::size_t>(std::max(capacity_, 1))])
{
    logger_ = log4cplus::Logger::getInstance("AVIFileBuffer");
}

AVIFileBuffer::~AVIFileBuffer() = default;

boost::posix_time::ptime AVIFileBuffer::AddDataBlock(const char* data, int length, timeval)
{
    ScopedCriticalSection guard(&lock_);
    if (!data || length <= 0)
        return epoch();
    const long long needed = static_cast<long long>(write_) + length;
    // The bound is checked before any growth, so a refused chunk leaves the stored bytes as they
    // were. The exchange makes only the first refusal log the warning.
    if (needed > bound_) {
        if (!overflowed_.exchange(true))
            LOG4CPLUS_WARN(logger_, "the clip outgrew its bound of " << bound_ << " bytes; the export fails");
        throw BufferErrorException();
    }
    if (needed > capacity_)
        Extend(needed);
    std::memcpy(store_.get() + write_, data, static_cast<std::size_t>(length));
    write_ += length;
    return epoch();
}

void AVIFileBuffer::Extend(long long needed)
{
    if (logger_.isEnabledFor(log4cplus::DEBUG_LOG_LEVEL))
        LOG4CPLUS_DEBUG(logger_, " " << "AVIFileBuffer::Extend" << " : " << "------Extending buffer----");
    // Example: capacity 100000, growth 10000 and needed 170000 give step 50000, steps
    // (70000+49999)/50000 = 2 and grown 200000, then clipped to the bound.
    const long long step = std::max<long long>(growth_, capacity_ / 2);
    const long long steps = (needed - capacity_ + step - 1) / step;
    const long long grown = std::min(static_cast<long long>(capacity_) + steps * step, bound_);
    std::unique_ptr<char[]> bigger(new char[static_cast<std::size_t>(grown)]);
    // Only the written bytes are copied. After the swap, bigger holds the old store and frees it
    // when it goes out of scope.
    std::memcpy(bigger.get(), store_.get(), static_cast<std::size_t>(write_));
    store_.swap(bigger);
    capacity_ = static_cast<int>(grown);
}

char* AVIFileBuffer::getBlock()
{
    return store_.get();
}

FramePtr AVIFileBuffer::popFrame()
{
    return {};
}

int AVIFileBuffer::available()
{
    return write_ - read_;
}

void AVIFileBuffer::reset()
{
    ScopedCriticalSection guard(&lock_);
    read_ = 0;
    write_ = 0;
}

boost::shared_ptr<ZOR::SharedEvent<ICamera>> AVIFileBuffer::getEvent()
{
    return {};
}

void AVIFileBuffer::setFilter(FilterPtr filter)
{
    ScopedCriticalSection guard(&lock_);
    filter_ = std::move(filter);
}

FilterPtr AVIFileBuffer::getFilter()
{
    ScopedCriticalSection guard(&lock_);
    return filter_;
}

void AVIFileBuffer::resyncTime()
{
    resync_ = true;
}

int AVIFileBuffer::frameCount()
{
    return write_;
}
