#include "WindowBuffer.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>

#include <log4cplus/loggingmacros.h>

#include "BufferErrorException.h"
#include "FrameworkLog.h"

namespace {

std::int64_t nowMicroseconds()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

WindowBuffer::WindowBuffer(int initialCapacity, int growthStep)
    : capacity_(std::max(initialCapacity, 0)),
      growth_(growthStep),
      store_(new char[static_cast<std::size_t>(std::max(initialCapacity, 1))])
{
    logger_ = log4cplus::Logger::getInstance("WindowBuffer");
}

WindowBuffer::~WindowBuffer()
{
    read_ = 0;
    write_ = 0;
}

int WindowBuffer::AddData(boost::posix_time::ptime* lastTime, const char* data, int length, timeval time)
{
    boost::posix_time::ptime ignored;
    return add(lastTime ? lastTime : &ignored, data, length, time, true);
}

boost::posix_time::ptime WindowBuffer::AddDataBlock(const char* data, int length, timeval time)
{
    boost::posix_time::ptime last = epoch();
    add(&last, data, length, time, false);
    return last;
}

int WindowBuffer::add(boost::posix_time::ptime* lastTime, const char* data, int length, timeval time, bool retried)
{
    *lastTime = epoch();
    if (!filter_) {
        if (!noFilterLogged_) {
            LOG4CPLUS_WARN(logger_, "no filter set: received chunks are dropped");
            noFilterLogged_ = true;
        }
        return 1;
    }
    if (!data || length < 0)
        length = 0;

    // Times that would lie in the past move to the present; later ones keep
    // their offset.
    const std::int64_t given = toMicroseconds(&time);
    std::int64_t shifted = given + timeOffset_;
    const std::int64_t now = nowMicroseconds();
    if (resync_ || shifted < now) {
        timeOffset_ = now - given;
        shifted = given + timeOffset_;
        resync_ = false;
    }
    timeval rebased{};
    toTimeval(shifted, &rebased);

    const bool again = retried && refusedPending_ && refused_.size() == static_cast<std::size_t>(length) &&
                       (length == 0 || std::memcmp(refused_.data(), data, refused_.size()) == 0);
    if (!again) {
        refusedPending_ = false;
        refused_.clear();
        store(data, length);
    }

    int consumed = length;
    for (;;) {
        FramePtr frame = filter_->process(store_.get() + read_, write_ - read_, consumed, rebased);
        const int flags = filter_->flags();
        const int waiting = write_ - read_;
        if (flags == PROGRESS_FRAME) {
            if (!frame) {
                LOG4CPLUS_ERROR(logger_, "filter reported a frame but returned none");
                clearFlags();
                break;
            }
            // A caller's time of a whole millisecond or more stands for the frame's.
            if (given / kMicrosecondsPerMillisecond > 0)
                frame->setTime(epoch() + boost::posix_time::microseconds(given));
            if (!sink_)
                break;  // the frame stays stored, uncut
            const int answer = sink_->PushFrame(frame);
            clearFlags();
            if (answer < 0 && retried) {
                // Kept unconsumed: the same chunk offered again delivers it.
                if (!again) {
                    refused_.assign(data ? data : "", static_cast<std::size_t>(length));
                    refusedPending_ = true;
                }
                return answer;
            }
            Update(consumed);
            *lastTime = frame->time();
            if (answer < 0)
                return answer;
            if (consumed <= 0 || write_ == read_)
                break;
            continue;
        }
        if ((flags & (PROGRESS_START | PROGRESS_END)) == (PROGRESS_START | PROGRESS_END)) {
            clearFlags();
            Update(consumed);
            // Dropped units leave no backlog: go on while the filter makes progress.
            if (consumed > 0 && write_ > read_)
                continue;
            break;
        }
        if (flags & PROGRESS_START) {
            if (waiting > kFrameWaitLimit && !waitForDeclared(waiting)) {
                clearFlags();
                Update(waiting - kFrameKeep);
            }
            break;
        }
        if (waiting > kJunkLimit) {
            clearFlags();
            Update(waiting - kJunkKeep);
        }
        break;
    }
    if (again) {
        refusedPending_ = false;
        refused_.clear();
    }
    return 1;
}

bool WindowBuffer::waitForDeclared(int waiting) const
{
    const long long need = filter_->pendingLength();
    return need >= 0 && need <= kDeclaredLimit && waiting < need;
}

void WindowBuffer::store(const char* data, int length)
{
    if (length <= 0)
        return;
    if (static_cast<long long>(write_) + length > capacity_) {
        const long long waiting = write_ - read_;
        const long long needed = waiting + length;
        if (needed > INT_MAX) {
            FBLOG_ERROR("chunk of " << length << " bytes does not fit behind " << waiting << " waiting bytes");
            reset();
            throw BufferErrorException();
        }
        if (needed < capacity_) {
            std::memmove(store_.get(), store_.get() + read_, static_cast<std::size_t>(waiting));
        } else {
            // Grow by at least half the store, so that a large frame arriving in
            // small chunks is copied a bounded number of times.
            const long long step = std::max<long long>({growth_, capacity_ / 2, 1});
            const long long grown = std::min<long long>(std::max(needed, capacity_ + step), INT_MAX);
            std::unique_ptr<char[]> bigger(new char[static_cast<std::size_t>(grown)]);
            std::memcpy(bigger.get(), store_.get() + read_, static_cast<std::size_t>(waiting));
            store_.swap(bigger);
            capacity_ = static_cast<int>(grown);
        }
        read_ = 0;
        write_ = static_cast<int>(waiting);
    }
    std::memcpy(store_.get() + write_, data, static_cast<std::size_t>(length));
    write_ += length;
}

void WindowBuffer::Update(int consumed)
{
    if (consumed < 0) {
        FBLOG_ERROR("Buffer underrun error");
        return;
    }
    if (consumed > write_ - read_) {
        FBLOG_ERROR("buffer overrun: " << consumed << " bytes consumed of " << (write_ - read_));
        reset();
        throw BufferErrorException();
    }
    read_ += consumed;
    if (read_ == write_) {
        read_ = 0;
        write_ = 0;
    } else if (write_ - read_ <= kCompactBelow) {
        const int left = write_ - read_;
        std::memmove(store_.get(), store_.get() + read_, static_cast<std::size_t>(left));
        read_ = 0;
        write_ = left;
    }
}

void WindowBuffer::clearFlags()
{
    if (filter_)
        filter_->flags() = 0;
}

FramePtr WindowBuffer::popFrame()
{
    return {};
}

int WindowBuffer::available()
{
    return write_ - read_;
}

void WindowBuffer::reset()
{
    read_ = 0;
    write_ = 0;
    refusedPending_ = false;
    refused_.clear();
    clearFlags();
}

boost::shared_ptr<ZOR::SharedEvent<ICamera>> WindowBuffer::getEvent()
{
    return {};
}

void WindowBuffer::setFilter(FilterPtr filter)
{
    filter_ = std::move(filter);
}

FilterPtr WindowBuffer::getFilter()
{
    return filter_;
}

void WindowBuffer::resyncTime()
{
    resync_ = true;
}
