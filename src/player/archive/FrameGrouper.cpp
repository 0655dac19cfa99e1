#include "FrameGrouper.h"

#include <chrono>
#include <climits>
#include <thread>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "Codes.h"
#include "Timing.h"

namespace ZOR_Player {

using boost::posix_time::ptime;

namespace {

// How long the feeding thread stands back when the buffer is full, before it
// offers the frame (nominal ms).
constexpr long kFullBackOffMs = 10;

}  // namespace

FrameGrouper::FrameGrouper(GopOwner& owner, Listener& listener)
    : owner_(owner), listener_(listener), logger_(log4cplus::Logger::getInstance("FrameGrouper"))
{
}

int FrameGrouper::Offset(const ptime& t, const ptime& start)
{
    if (t.is_special() || start.is_special())
        return -1;
    const std::int64_t ms = (t - start).total_milliseconds();
    return static_cast<int>(std::clamp<std::int64_t>(ms, INT_MIN, INT_MAX));
}

int FrameGrouper::offset(const ptime& t)
{
    return Offset(t, owner_.StartTime());
}

int FrameGrouper::Push(const FramePtr& frame, GopBuffer& buffer)
{
    if (!frame)
        return 0;
    const int kind = frame->kind();
    if (kind == FRAME_END_OF_FILE)
        return pushEnd(frame, buffer);
    if (buffer.IsFull()) {
        listener_.BufferFull();
        std::this_thread::sleep_for(std::chrono::milliseconds(ZOR::Timing::ms(kFullBackOffMs)));
    }
    if (frame->size() == 0)
        return 0;
    // Audio never reaches the video decoder.
    if (kind == FRAME_G711 || kind == FRAME_G726 || kind == FRAME_LPCM)
        return 1;
    if (kind == FRAME_KEY)
        return pushKey(frame, buffer);
    GopPtr building;
    {
        std::lock_guard<std::mutex> lock(lock_);
        building = building_;
        if (building)
            building->AddFrame(frame);
    }
    buffer.FrameArrived(building);
    return 1;
}

int FrameGrouper::pushEnd(const FramePtr& frame, GopBuffer& buffer)
{
    GopPtr building;
    int key = 0;
    {
        std::lock_guard<std::mutex> lock(lock_);
        building = building_;
        key = keyHistory_[2];
    }
    // The marker's own time is the end only while nothing closed the
    // recording: a repeated end frame keeps the last picture's time.
    if (building || duration_ < 0)
        SetDuration(offset(frame->time()));
    if (building) {
        building->Close();
        building->EndArriving();
        const int r = buffer.Add(key, building);
        SetDuration(offset(building->LastFrameTime()));
        if (r < 0)
            return -1;
        {
            std::lock_guard<std::mutex> lock(lock_);
            filedKey_ = key;
            if (building_ == building)
                building_.reset();
        }
        listener_.GroupFiled(building);
    }
    // Closed: the group is the last one, or the end is known without one.
    listener_.RecordingEnded();
    return 0;
}

int FrameGrouper::pushKey(const FramePtr& frame, GopBuffer& buffer)
{
    const int c = Offset(frame->time(), listener_.StartsAt(frame->time()));
    GopPtr building, dropped;
    int key = 0;
    bool firstOfFill = false;
    {
        std::lock_guard<std::mutex> lock(lock_);
        // A stream goes forward. A key picture not past the group being
        // built comes from a stream the session started again further back
        // (after a drop the loader opens anew at its position): the group
        // being built lost its end with the broken stream and is built again
        // from the new one, and groups already filed are not filed again,
        // their pictures being dropped as they come.
        if (!refilling_) {
            if (building_ && c <= keyHistory_[2])
                dropped.swap(building_);
            if (filedKey_ && c <= *filedKey_) {
                endArriving(dropped, buffer);
                return 1;
            }
        }
        building = building_;
        key = keyHistory_[2];
        // The first group since the fill began. After a drop nothing may be
        // building while groups were filed: the stream fetched again goes on
        // with the fill, it does not begin one.
        firstOfFill = !building_ && !filedKey_;
    }
    endArriving(dropped, buffer);
    // The building group is filed without the lock: Add may wait for room.
    if (building) {
        building->EndArriving();
        if (buffer.Add(key, building) < 0)
            return -1;
    }
    bool refilled = false;
    GopPtr first, begun;
    {
        std::lock_guard<std::mutex> lock(lock_);
        refilled = beginGroup(frame, c, building, building ? std::optional<int>(key) : std::nullopt, firstOfFill);
        begun = building_;
        if (firstOfFill)
            first = building_;
    }
    // The new group is the buffer's arriving one before the player hears of
    // the group filed: playback that ended that group goes on into it.
    buffer.Arriving(c, begun);
    if (building)
        listener_.GroupFiled(building);
    if (refilled)
        listener_.SeekComplete();
    if (first)
        listener_.FillBegun(first);
    return 1;
}

bool FrameGrouper::beginGroup(const FramePtr& frame, int c, const GopPtr& filed, std::optional<int> filedKey,
                              bool firstOfFill)
{
    // A stream that began at the recording's start: nothing can come before
    // its first group.
    if (firstOfFill && fillFrom_ <= 0)
        recordingStart_ = c;
    if (filedKey)
        filedKey_ = filedKey;
    keyHistory_[0] = keyHistory_[1];
    keyHistory_[1] = keyHistory_[2];
    keyHistory_[2] = c;
    building_.reset(new Gop());
    building_->SetOwner(&owner_);
    building_->SetKeyFrame(frame);
    building_->BeginArriving();
    // The group filed just now came right before it in this stream.
    if (filed)
        building_->SetPredecessor(filed);
    if (!refilling_)
        return false;
    filedKey_.reset();
    listener_.RefillArrived(c);
    refilling_ = false;
    return true;
}

void FrameGrouper::endArriving(const GopPtr& dropped, GopBuffer& buffer)
{
    if (!dropped)
        return;
    // Dropped with its stream: no frame comes to it any more.
    dropped->EndArriving();
    buffer.FrameArrived(dropped);
}

std::optional<int> FrameGrouper::SeekOutside(int ms, GopBuffer& buffer)
{
    GopPtr dropped;
    std::optional<int> answer = seekOutside(ms, buffer, &dropped);
    if (dropped) {
        buffer.Arriving(0, GopPtr());
        endArriving(dropped, buffer);
    }
    return answer;
}

std::optional<int> FrameGrouper::seekOutside(int ms, GopBuffer& buffer, GopPtr* dropped)
{
    std::lock_guard<std::mutex> lock(lock_);
    fillFrom_ = ms;
    if (building_ && buffer.Count() == 0) {
        // Nothing filed since the player was reset: the group being built is
        // the first of the stream the session was restarted on at the new
        // position (the plug-in restarts it before seeking again), so it
        // starts the refill rather than being thrown away with the pictures
        // of the target second.
        const int c = offset(building_->KeyTime());
        recordingStart_ = ms == 0 ? c : -1;
        refilling_ = false;
        return c;
    }
    refilling_ = true;
    dropped->swap(building_);
    filedKey_.reset();
    return std::nullopt;
}

bool FrameGrouper::Refilling()
{
    std::lock_guard<std::mutex> lock(lock_);
    return refilling_;
}

void FrameGrouper::Reset()
{
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (building_)
            building_->EndArriving();
        building_.reset();
        filedKey_.reset();
        refilling_ = false;
        fillFrom_ = -1;
    }
    duration_ = -1;
    recordingStart_ = -1;
}

}  // namespace ZOR_Player
