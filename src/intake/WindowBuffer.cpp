/*
 * Stores received chunks in one growable block, unread between read_ and write_, with bytes a
 * transfer thread received parked behind write_ in landed_. add stores a chunk, beginCut joins the
 * parked bytes and reserves receive room, then the filter cuts frames from the unread bytes in
 * place, and each frame goes to the sink while Update advances read_. While cutting_ is set the
 * block must not move, so receive refuses bytes that would need moving and Update skips its
 * compaction.
 */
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

// The block holds at least one byte, so store_ is never null; with a capacity of 0 capacity_ stays
// 0 and the first store grows the block.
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
    // Epoch comes back when no frame reached the sink; retried is false, so a refused frame is
    // consumed and dropped.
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
    // Example: given 1,000,000 µs, offset 0, now 5,000,000: the offset becomes 4,000,000 and the
    // chunk is stamped 5,000,000; a next chunk at 1,040,000 keeps its 40 ms step unless that falls
    // behind now.
    if (resync_ || shifted < now) {
        timeOffset_ = now - given;
        shifted = given + timeOffset_;
        resync_ = false;
    }
    timeval rebased{};
    toTimeval(shifted, &rebased);
    // A caller's time of a whole millisecond or more stands for the frame's:
    // either the filter stamps each unit with it, or the frame takes it here.
    const bool callerTime = given / kMicrosecondsPerMillisecond > 0;
    const bool unitTimes = callerTime && filter_->keepsUnitTimes();
    const timeval offered = unitTimes ? time : rebased;

    // A retry is recognised by its bytes alone, the same length and content as the refused chunk,
    // and is then not stored a second time.
    const bool again = retried && refusedPending_ && refused_.size() == static_cast<std::size_t>(length) &&
                       (length == 0 || std::memcmp(refused_.data(), data, refused_.size()) == 0);
    if (!again) {
        refusedPending_ = false;
        refused_.clear();
    }
    {
        std::unique_lock<std::mutex> lock(storeMutex_);
        // The lock is released before reset, which takes it again; the buffer is emptied before
        // the throw.
        if (!again && !store(data, length)) {
            lock.unlock();
            reset();
            throw BufferErrorException();
        }
        beginCut();
    }
    // The received bytes stay where they are until the cut ends.
    struct CutEnd {
        WindowBuffer& buffer;
        // Runs on every exit, returns and throws alike, so cutting_ never stays set and receives
        // are not refused for good.
        ~CutEnd() { buffer.endCut(); }
    } cutEnd{*this};

    int consumed = length;
    for (;;) {
        // consumed goes in as the chunk length; whatever it holds afterwards is what Update
        // consumes.
        FramePtr frame = filter_->process(store_.get() + read_, write_ - read_, consumed, offered);
        const int flags = filter_->flags();
        const int waiting = write_ - read_;
        if (flags == PROGRESS_FRAME) {
            if (!frame) {
                LOG4CPLUS_ERROR(logger_, "filter reported a frame but returned none");
                clearFlags();
                break;
            }
            if (callerTime && !unitTimes)
                frame->setTime(epoch() + boost::posix_time::microseconds(given));
            if (!sink_)
                break;  // the frame stays stored, uncut
            const int answer = sink_->PushFrame(frame);
            clearFlags();
            // Returning before Update leaves the frame's bytes unread, so the same chunk offered
            // again cuts and offers the same frame; frames the sink took earlier were consumed and
            // are not repeated.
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
            // Reached only without retry: the refused frame was consumed just above and is lost.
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
            // Example: 1,048,600 bytes waiting on a begun frame without a usable declared length:
            // Update(1,048,344) keeps the last 256.
            if (waiting > kFrameWaitLimit && !waitForDeclared(waiting)) {
                clearFlags();
                Update(waiting - kFrameKeep);
            }
            break;
        }
        // Example: 300 waiting bytes with no frame begun are trimmed by Update(45) to the last
        // 255.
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
    // Example: a declared 2 MiB with 1.5 MiB waiting keeps the frame; a negative length, one over
    // 16 MiB, or all bytes already waiting does not.
    return need >= 0 && need <= kDeclaredLimit && waiting < need;
}

bool WindowBuffer::store(const char* data, int length)
{
    if (length <= 0)
        return true;
    if (!makeRoom(length))
        return false;
    // Written behind the received bytes, so those precede the chunk once beginCut joins them.
    std::memcpy(store_.get() + write_ + landed_, data, static_cast<std::size_t>(length));
    landed_ += length;
    return true;
}

bool WindowBuffer::makeRoom(int length)
{
    const int end = write_ + landed_;
    if (static_cast<long long>(end) + length <= capacity_)
        return true;
    const long long waiting = end - read_;
    const long long needed = waiting + length;
    if (needed > INT_MAX) {
        FBLOG_ERROR("chunk of " << length << " bytes does not fit behind " << waiting << " waiting bytes");
        return false;
    }
    if (needed < capacity_) {
        std::memmove(store_.get(), store_.get() + read_, static_cast<std::size_t>(waiting));
    } else {
        // Grow by at least half the store, so that a large frame arriving in
        // small chunks is copied a bounded number of times.
        const long long step = std::max<long long>({growth_, capacity_ / 2, 1});
        // Example: capacity 1000, growth 100, needed 1200: the step is 500 and the store grows to
        // 1500.
        const long long grown = std::min<long long>(std::max(needed, capacity_ + step), INT_MAX);
        std::unique_ptr<char[]> bigger(new char[static_cast<std::size_t>(grown)]);
        std::memcpy(bigger.get(), store_.get() + read_, static_cast<std::size_t>(waiting));
        store_.swap(bigger);
        capacity_ = static_cast<int>(grown);
    }
    write_ -= read_;
    read_ = 0;
    return true;
}

void WindowBuffer::beginCut()
{
    write_ += landed_;
    landed_ = 0;
    // Without the room a receive is refused until the cut ends; the receiver
    // waits for that.
    makeRoom(receiveRoom_);
    // cutting_ is set only after the room is made, because makeRoom may move the block and the cut
    // reads it in place.
    cutting_ = true;
}

void WindowBuffer::endCut()
{
    std::lock_guard<std::mutex> lock(storeMutex_);
    cutting_ = false;
}

void WindowBuffer::clearStore()
{
    read_ = 0;
    write_ = 0;
    landed_ = 0;
}

bool WindowBuffer::receive(const char* data, int length)
{
    if (!data || length <= 0)
        return true;
    std::lock_guard<std::mutex> lock(storeMutex_);
    // The cut reads the stored bytes where they are: nothing may move them.
    if (cutting_ && static_cast<long long>(write_) + landed_ + length > capacity_)
        return false;
    return store(data, length);
}

void WindowBuffer::setReceiveRoom(int bytes)
{
    std::lock_guard<std::mutex> lock(storeMutex_);
    receiveRoom_ = std::max(bytes, 0);
}

void WindowBuffer::Update(int consumed)
{
    if (consumed < 0) {
        FBLOG_ERROR("Buffer underrun error");
        return;
    }
    // Example: with 100 unread bytes up to 83 are consumed here; 84 or more leave at most 16,
    // which the locked path may move to the front.
    if (cutting_ && consumed <= write_ - read_ - kCompactBelow - 1) {
        // More than kCompactBelow bytes stay before write_, so nothing moves:
        // only this thread changes the read position while it cuts, and the
        // receiver reads it only while no cut runs.
        read_ += consumed;
        return;
    }
    std::unique_lock<std::mutex> lock(storeMutex_);
    const int waiting = write_ - read_;
    if (consumed > waiting) {
        lock.unlock();
        FBLOG_ERROR("buffer overrun: " << consumed << " bytes consumed of " << waiting);
        reset();
        throw BufferErrorException();
    }
    read_ += consumed;
    // left counts landed_ too, so received bytes move with the unread ones and clearStore runs
    // only when both are gone.
    const int left = write_ + landed_ - read_;
    if (left == 0) {
        clearStore();
    } else if (left <= kCompactBelow) {
        std::memmove(store_.get(), store_.get() + read_, static_cast<std::size_t>(left));
        write_ -= read_;
        read_ = 0;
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
    std::lock_guard<std::mutex> lock(storeMutex_);
    return write_ + landed_ - read_;
}

void WindowBuffer::reset()
{
    {
        std::lock_guard<std::mutex> lock(storeMutex_);
        clearStore();
    }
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
    // The next add resets the offset, so its chunk is stamped with the current time.
    resync_ = true;
}
