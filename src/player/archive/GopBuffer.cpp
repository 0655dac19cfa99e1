/*
 * Holds the encoded groups of one recording in a map keyed by an int position, with a play cursor,
 * and runs a decoding thread that turns queued groups into pictures. The feeding side calls
 * Arriving and Add, which blocks while the buffer is full. The run thread moves the cursor with
 * GetGopAt and NextInDirection, which trims groups the play has left behind, and queues groups
 * with Queue. The decoder thread takes groups from the ring in Decoder, keeping consecutive
 * forward groups in one DecodeChain, and MakeRoom and ReleasePassed let decoded pictures go to
 * stay under the decoded budget. mutex_ guards the map, cursor, marks and arriving group, while
 * ringMutex_ guards the ring, the decoded list and the decoder's state; methods take one, release
 * it, then take the other.
 */
#include "GopBuffer.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <stdexcept>

#include "FrameworkLog.h"
#include "PlayMode.h"
#include "PlayerNotification.h"
#include "ThreadName.h"
#include "Timing.h"

namespace ZOR_Player {

// Capacity is at least 1, so FullLocked can always let a first group in.
GopBuffer::GopBuffer(int firstMarkPercent, int secondMarkPercent, int capacity)
    : firstPercent_(firstMarkPercent),
      secondPercent_(secondMarkPercent),
      capacity_(std::max(1, capacity)),
      logger_(log4cplus::Logger::getInstance("GopBuffer"))
{
}

GopBuffer::~GopBuffer()
{
    Stop();
}

// Each budget is written under the lock that its readers hold: the decoded budget under ringMutex_
// for MakeRoom, the encoded one under mutex_ for FullLocked.
void GopBuffer::SetBudgets(std::size_t decodedBytes, std::size_t encodedBytes)
{
    {
        std::lock_guard<std::mutex> lock(ringMutex_);
        decodedBudget_ = decodedBytes;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    encodedBudget_ = encodedBytes;
}

// Only the first pair given is used; later calls change nothing while either pointer is already
// set.
void GopBuffer::SetDecoder(VideoDecoder* decoder, PictureCopier* copier)
{
    if (!videoDecoder_ && !copier_) {
        videoDecoder_ = decoder;
        copier_ = copier;
    }
}

// Full when the group count reaches capacity, or the encoded bytes reach the budget while at least
// one group is held. An empty buffer therefore accepts a single group of any size.
bool GopBuffer::FullLocked() const
{
    return static_cast<int>(groups_.size()) >= capacity_ || (encodedBytes_ >= encodedBudget_ && !groups_.empty());
}

// Blocks the feeding thread while full, until room_ is signalled or the deadline passes; answers
// -1 on a null group, a timeout still full, or a stop, and 1 once stored.
int GopBuffer::Add(int key, const GopPtr& gop)
{
    if (!gop)
        return -1;
    const std::size_t bytes = gop->EncodedBytes();
    std::unique_lock<std::mutex> lock(mutex_);
    // The deadline is set once before the loop, so spurious or early wakes do not extend the total
    // wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ZOR::Timing::ms(1000));
    while (FullLocked() && !stopping_) {
        if (room_.wait_until(lock, deadline) == std::cv_status::timeout && FullLocked() && !stopping_)
            return -1;
    }
    if (stopping_)
        return -1;
    // A duplicate key keeps the group already stored and adds no bytes, yet still becomes
    // lastAdded_ below.
    auto inserted = groups_.emplace(key, Entry{gop, bytes});
    if (inserted.second)
        encodedBytes_ += bytes;
    // The group that was being built is now filed, so besideLocked and range stop treating it as a
    // separate arriving group.
    if (arriving_ == gop)
        arriving_.reset();
    lastAdded_ = key;
    ComputeMarks();
    lock.unlock();
    // A group growing as it arrived has all its frames now.
    FrameArrived(gop);
    return 1;
}

// Places the four marks at the first stored key at or after a share of the span between the first
// group and the last added one. Example: start at 0, first key time 10 s, last 70 s gives offset
// 10000 and span 60000; with firstPercent_ 25, mark25_ is the first key at or after 25000.
void GopBuffer::ComputeMarks()
{
    mark25_ = mark50_ = mark90_ = mark10_ = std::nullopt;
    if (groups_.empty() || !lastAdded_ || !groups_.count(*lastAdded_))
        return;
    const boost::posix_time::ptime start = owner_ ? owner_->StartTime() : boost::posix_time::ptime();
    const boost::posix_time::ptime firstTime = groups_.begin()->second.gop->KeyTime();
    const boost::posix_time::ptime lastTime = groups_[*lastAdded_].gop->KeyTime();
    if (start.is_special() || firstTime.is_special() || lastTime.is_special())
        return;
    // Keys are compared with milliseconds counted from the owner's start time, so the span is
    // shifted by the first group's offset.
    const std::int64_t offset = (firstTime - start).total_milliseconds();
    const std::int64_t span = (lastTime - firstTime).total_milliseconds();
    // Clamps to int range before searching; a value past every key leaves that mark unset.
    auto place = [&](std::int64_t value) -> std::optional<int> {
        value = std::clamp<std::int64_t>(value, INT_MIN, INT_MAX);
        auto it = groups_.lower_bound(static_cast<int>(value));
        if (it == groups_.end())
            return std::nullopt;
        return it->first;
    };
    mark25_ = place(offset + span * firstPercent_ / 100);
    mark90_ = place(offset + span * 90 / 100);
    // The second and 10% marks are computed in double; the first and 90% marks use integer
    // division.
    mark50_ = place(static_cast<std::int64_t>(static_cast<double>(offset) + static_cast<double>(span) * secondPercent_ / 100.0));
    mark10_ = place(static_cast<std::int64_t>(static_cast<double>(offset) + static_cast<double>(span) * 10 / 100.0));
}

bool GopBuffer::IsFull()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return FullLocked();
}

int GopBuffer::Count()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(groups_.size());
}

std::size_t GopBuffer::EncodedBytes()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return encodedBytes_;
}

// Gives the first and last positions held, in whole seconds from the owner's start, or -1 for both
// when there is no group, no owner or a time is not valid. The last is the last added group (the
// map's last when it is gone), or the arriving group when asked for and its key lies beyond.
void GopBuffer::range(int* first, int* last, bool arriving)
{
    int a = -1, b = -1;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!groups_.empty() && owner_) {
            const boost::posix_time::ptime start = owner_->StartTime();
            auto lastIt = lastAdded_ ? groups_.find(*lastAdded_) : groups_.end();
            if (lastIt == groups_.end())
                lastIt = std::prev(groups_.end());
            const boost::posix_time::ptime t0 = groups_.begin()->second.gop->KeyTime();
            boost::posix_time::ptime t1 = lastIt->second.gop->KeyTime();
            if (arriving && arriving_ && arrivingKey_ > lastIt->first)
                t1 = arriving_->KeyTime();
            if (!start.is_special() && !t0.is_special() && !t1.is_special()) {
                a = static_cast<int>((t0 - start).total_seconds());
                b = static_cast<int>((t1 - start).total_seconds());
            }
        }
    }
    if (first)
        *first = a;
    if (last)
        *last = b;
}

void GopBuffer::GetRange(int* first, int* last)
{
    range(first, last, true);
}

// Uses the range without the arriving group, so only filed groups count; an unknown range (-1, -1)
// holds only -1.
bool GopBuffer::Has(int seconds)
{
    int first = -1, last = -1;
    range(&first, &last, false);
    return first <= seconds && seconds <= last;
}

GopBuffer::Map::iterator GopBuffer::At(const std::optional<int>& key)
{
    return key ? groups_.find(*key) : groups_.end();
}

int GopBuffer::KeyOf(const std::optional<int>& mark) const
{
    return mark ? *mark : INT_MAX;
}

void GopBuffer::Arriving(int key, const GopPtr& gop)
{
    std::lock_guard<std::mutex> lock(mutex_);
    arriving_ = gop;
    arrivingKey_ = key;
}

// Wakes the decoder only for the group it is growing, so a growing decode can take the frames just
// arrived.
void GopBuffer::FrameArrived(const GopPtr& gop)
{
    {
        std::lock_guard<std::mutex> lock(ringMutex_);
        if (!gop || gop != growing_)
            return;
    }
    ringCondition_.notify_all();
}

// The cursor may name the arriving group, which is not in the map yet; any other key not stored
// gives null.
GopPtr GopBuffer::atCursorLocked()
{
    if (!cursor_)
        return GopPtr();
    auto it = groups_.find(*cursor_);
    if (it != groups_.end())
        return it->second.gop;
    return arriving_ && arrivingKey_ == *cursor_ ? arriving_ : GopPtr();
}

// Forward, the arriving group is next when its key lies between key and the next stored key.
// Backward, only stored groups are looked at. at receives the key of the group found.
GopPtr GopBuffer::besideLocked(int key, bool forward, int* at)
{
    if (forward) {
        auto it = groups_.upper_bound(key);
        if (arriving_ && arrivingKey_ > key && (it == groups_.end() || arrivingKey_ < it->first)) {
            *at = arrivingKey_;
            return arriving_;
        }
        if (it == groups_.end())
            return GopPtr();
        *at = it->first;
        return it->second.gop;
    }
    auto it = groups_.lower_bound(key);
    if (it == groups_.begin())
        return GopPtr();
    --it;
    *at = it->first;
    return it->second.gop;
}

// Puts the cursor on the group holding ms: the exact key, else the one before the first key above.
// Example: keys 0, 2000, 4000 and ms 3000 give 2000; ms below 0 gives the first group; ms 5000
// finds no key above and leaves the cursor unset, unless the map is empty and a group is arriving.
GopPtr GopBuffer::GetGopAt(int ms)
{
    GopPtr answer;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        cursor_ = std::nullopt;
        if (groups_.empty() && arriving_) {
            cursor_ = arrivingKey_;
            answer = arriving_;
        }
        auto it = groups_.lower_bound(ms);
        if (it != groups_.end()) {
            if (it->first != ms && it != groups_.begin())
                --it;  // the group before holds ms
            cursor_ = it->first;
            answer = it->second.gop;
        }
    }
    CursorMoved();
    return answer;
}

// The counter lets nextGroup tell that the cursor moved while it was computing HeldBack, so it
// does not sleep on a stale answer.
void GopBuffer::CursorMoved()
{
    {
        std::lock_guard<std::mutex> lock(ringMutex_);
        ++cursorMoves_;
    }
    ringCondition_.notify_all();
}

// In forward play, the groups at least kForwardAheadMs beyond the first group ahead of the cursor,
// at most kRingSize of them. nextGroup and Pending skip them so nearer groups are decoded first.
// Empty with key frames only, in backward play, or when nothing is ahead.
std::vector<GopPtr> GopBuffer::HeldBack()
{
    std::vector<GopPtr> out;
    if (keyFramesOnly_)
        return out;
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = At(cursor_);
    // On the group arriving, nothing is ahead.
    if (direction_ != FORWARD || it == groups_.end())
        return out;
    ++it;
    if (it == groups_.end() && !arriving_)
        return out;
    const int firstAhead = it != groups_.end() ? it->first : arrivingKey_;
    // Measured from the first group ahead, not from the cursor, in 64 bits so that key differences
    // do not overflow.
    const auto far = [&](int key) { return static_cast<std::int64_t>(key) - firstAhead >= kForwardAheadMs; };
    for (; it != groups_.end() && static_cast<int>(out.size()) < kRingSize; ++it) {
        if (far(it->first))
            out.push_back(it->second.gop);
    }
    if (arriving_ && far(arrivingKey_) && static_cast<int>(out.size()) < kRingSize)
        out.push_back(arriving_);
    return out;
}

// Moves the cursor one group in the play direction and records that direction; answers null
// without moving when the cursor is not on a group or nothing lies that way. Trimming wakes Add
// and asks the owner for more data.
GopPtr GopBuffer::NextInDirection(int playMode)
{
    const bool forward = playMode == PLAY_FORWARD;
    GopPtr answer;
    bool trimmed = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        int at = 0;
        if (!atCursorLocked() || !(answer = besideLocked(*cursor_, forward, &at)))
            return GopPtr();
        cursor_ = at;
        direction_ = forward ? FORWARD : BACKWARD;
        trimmed = Trim(forward);
    }
    CursorMoved();
    if (trimmed) {
        room_.notify_all();
        if (owner_)
            owner_->Notify(NOTIFY_MORE_DATA);
    }
    return answer;
}

// Only when the buffer is at least three quarters of capacity. Forward past mark50_, it drops
// everything before mark25_. Backward before mark25_, it drops mark50_ through the last added
// group. The cursor's own group always stays. Answers whether anything went.
bool GopBuffer::Trim(bool forward)
{
    if (groups_.size() < 0.75 * capacity_ || !atCursorLocked())
        return false;
    const int cursor = *cursor_;
    bool removed = false;
    auto drop = [&](Map::iterator from, Map::iterator to) {
        for (auto it = from; it != to;) {
            if (cursor_ && it->first == *cursor_) {
                ++it;
                continue;
            }
            encodedBytes_ -= std::min(encodedBytes_, it->second.bytes);
            it = groups_.erase(it);
            removed = true;
        }
    };
    if (forward) {
        if (mark50_ && mark25_ && cursor > *mark50_)
            drop(groups_.begin(), groups_.lower_bound(*mark25_));
    } else if (mark25_ && mark50_ && cursor < *mark25_) {
        // After a backward trim the last added group becomes the one before mark50_, or the cursor
        // when none is left before it, so the marks are recomputed over what is kept.
        const int last = lastAdded_ ? *lastAdded_ : groups_.rbegin()->first;
        drop(groups_.lower_bound(*mark50_), groups_.upper_bound(last));
        auto before = groups_.lower_bound(*mark50_);
        lastAdded_ = before == groups_.begin() ? std::optional<int>(cursor) : std::optional<int>(std::prev(before)->first);
    }
    if (removed) {
        if (lastAdded_ && !groups_.count(*lastAdded_))
            lastAdded_ = groups_.empty() ? std::nullopt : std::optional<int>(groups_.rbegin()->first);
        ComputeMarks();
    }
    return removed;
}

// Looks one group ahead without moving the cursor, but the direction still changes, which affects
// HeldBack and PassedFrom.
GopPtr GopBuffer::PeekNext(int playMode)
{
    const bool forward = playMode == PLAY_FORWARD;
    std::lock_guard<std::mutex> lock(mutex_);
    direction_ = forward ? FORWARD : BACKWARD;
    int at = 0;
    return atCursorLocked() ? besideLocked(*cursor_, forward, &at) : GopPtr();
}

// Follows besideLocked from the cursor up to count groups, so forward it may end with the arriving
// group.
std::vector<GopPtr> GopBuffer::PeekAhead(int count, int playMode)
{
    const bool forward = playMode == PLAY_FORWARD;
    std::vector<GopPtr> out;
    std::lock_guard<std::mutex> lock(mutex_);
    direction_ = forward ? FORWARD : BACKWARD;
    if (!atCursorLocked())
        return out;
    int at = *cursor_;
    while (static_cast<int>(out.size()) < count) {
        GopPtr g = besideLocked(at, forward, &at);
        if (!g)
            break;
        out.push_back(g);
    }
    return out;
}

// True at or before the first stored key, and also on an arriving group while the map is empty.
bool GopBuffer::AtStart()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!atCursorLocked())
        return false;
    return groups_.empty() || groups_.begin()->first >= *cursor_;
}

// Wants more ahead only while the owner's Duration is negative, the position is past the 90% mark,
// and the last added key is not the duration.
bool GopBuffer::NeedsMoreForward(int position)
{
    const int duration = owner_ ? owner_->Duration() : -1;
    std::lock_guard<std::mutex> lock(mutex_);
    return duration < 0 && mark90_ && position > *mark90_ && (!lastAdded_ || *lastAdded_ != duration);
}

// Wants more behind when the position is before the 10% mark and the first stored key is not the
// owner's LastPosition.
bool GopBuffer::NeedsMoreBackward(int position)
{
    const int lastPosition = owner_ ? owner_->LastPosition() : -1;
    std::lock_guard<std::mutex> lock(mutex_);
    return mark10_ && position < *mark10_ && !groups_.empty() && groups_.begin()->first != lastPosition;
}

// A null group throws. A full ring drops the request silently, so the caller may queue again
// later.
void GopBuffer::Queue(const GopPtr& gop)
{
    if (!gop)
        throw std::invalid_argument("gop.get()");
    {
        std::lock_guard<std::mutex> lock(ringMutex_);
        if (static_cast<int>(ring_.size()) >= kRingSize)
            return;
        // A group waiting, being decoded or growing is not queued again.
        if (gop == inDecoder_ || gop == growing_ || std::find(ring_.begin(), ring_.end(), gop) != ring_.end())
            return;
        ring_.push_back(gop);
    }
    ringCondition_.notify_all();
}

// Moves a decoded group to the back of decoded_, which MakeRoom walks from the front, so it is let
// go last; does nothing when it is absent or already last.
void GopBuffer::Keep(const GopPtr& gop)
{
    std::lock_guard<std::mutex> lock(ringMutex_);
    auto it = std::find(decoded_.begin(), decoded_.end(), gop);
    if (it == decoded_.end() || std::next(it) == decoded_.end())
        return;
    decoded_.erase(it);
    decoded_.push_back(gop);
}

void GopBuffer::ClearQueue(int)
{
    std::lock_guard<std::mutex> lock(ringMutex_);
    ring_.clear();
}

// Work the decoder has: queued groups not held back, the group in the decoder, and a growing group
// with undecoded frames that is not the one in the decoder.
int GopBuffer::Pending()
{
    const std::vector<GopPtr> heldBack = HeldBack();
    std::lock_guard<std::mutex> lock(ringMutex_);
    const auto waiting = std::count_if(ring_.begin(), ring_.end(), [&](const GopPtr& g) {
        return std::find(heldBack.begin(), heldBack.end(), g) == heldBack.end();
    });
    // A growing group counts while frames it has not decoded are there.
    const bool growing = growing_ && growing_ != inDecoder_ && growing_->CanGrow();
    return static_cast<int>(waiting) + (inDecoder_ ? 1 : 0) + (growing ? 1 : 0);
}

int GopBuffer::DecodedGroups()
{
    std::lock_guard<std::mutex> lock(ringMutex_);
    return static_cast<int>(decoded_.size());
}

// Copies the list under the ring lock and sums outside it, since each group takes its own lock.
std::size_t GopBuffer::DecodedBytes()
{
    std::vector<GopPtr> groups;
    {
        std::lock_guard<std::mutex> lock(ringMutex_);
        groups.assign(decoded_.begin(), decoded_.end());
    }
    std::size_t bytes = 0;
    for (const GopPtr& g : groups)
        bytes += g->DecodedBytes();
    return bytes;
}

// Decoder thread body: loops until nextGroup reports a stop. The chain lives on this thread's
// stack and goes with it.
void GopBuffer::Decoder()
{
    // Forward play decodes the groups of a stream as one run; the run ends
    // when anything else is decoded next or nothing is queued.
    DecodeChain chain;
    // Called from inside Gop::Decode on this thread: the group stays open only while decoding, the
    // group is not closed, and the ring is empty or its front follows it in the stream.
    chain.keepOpen = [this](const GopPtr& gop) {
        std::lock_guard<std::mutex> lock(ringMutex_);
        // Nothing queued yet: the player queues the next group as it plays.
        // The recording's last group has none.
        return decoding_ && !gop->IsClosed() && (ring_.empty() || ring_.front()->Follows(gop));
    };
    const GopDecoding with{videoDecoder_, copier_, false, &chain};
    for (;;) {
        bool grown = false;  // gop grows by the frames arrived since its last decode
        bool stop = false;
        const GopPtr gop = nextGroup(with, &grown, &stop);
        if (stop)
            return;
        if (!gop)
            continue;
        decodeGroup(with, gop, grown);
        groupDecoded(with, gop, grown);
    }
}

// Picks the decoder's next group. A growing group with work comes first, then the first queued
// group not held back. With nothing to do it waits up to the timeout and answers null so the loop
// asks again. A drain request, or nothing taken, ends the chain; stop is set once decoding_ is
// false.
GopPtr GopBuffer::nextGroup(const GopDecoding& with, bool* grown, bool* stop)
{
    const DecodeChain& chain = *with.chain;
    std::uint64_t moves = 0;
    {
        std::unique_lock<std::mutex> lock(ringMutex_);
        // The move count is read before HeldBack, which needs mutex_, so a move in between is seen
        // and the wait below is skipped.
        moves = cursorMoves_;
    }
    const std::vector<GopPtr> heldBack = HeldBack();
    std::unique_lock<std::mutex> lock(ringMutex_);
    // The open group's last pictures stay in the decoder until the
    // next group pushes them out, or playback waits for them.
    const auto drainWanted = [&] { return chain.open && drainAsked_ == chain.open; };
    const auto next = [&] {
        return std::find_if(ring_.begin(), ring_.end(), [&](const GopPtr& g) {
            return std::find(heldBack.begin(), heldBack.end(), g) == heldBack.end();
        });
    };
    // A group growing as its frames arrive goes first: the groups
    // queued after it in forward play follow it in the stream.
    const bool grow = growing_ && growing_->CanGrow();
    if (decoding_ && next() == ring_.end() && !drainWanted() && !grow) {
        // A move of the cursor (after which the groups held back are
        // looked at again) wakes it besides the queue and the stop.
        if (moves == cursorMoves_)
            ringCondition_.wait_for(lock, std::chrono::milliseconds(ZOR::Timing::ms(500)));
        return nullptr;
    }
    // With a group queued, decoding it gives the open group its
    // last pictures (or ends the run when it does not follow).
    const auto taken = next();
    // The growing group is not removed from the ring, since Queue never put it there while it was
    // growing.
    if (decoding_ && grow) {
        inDecoder_ = growing_;
        *grown = true;
        return growing_;
    }
    // Reached with nothing to decode only when a drain was asked or decoding stopped: ending the
    // chain drains the open group's tail.
    if (!decoding_ || taken == ring_.end()) {
        drainAsked_.reset();
        lock.unlock();
        endChain(with);
        *stop = !decoding_;
        return nullptr;
    }
    drainAsked_.reset();
    const GopPtr gop = *taken;
    ring_.erase(taken);
    inDecoder_ = gop;
    return gop;
}

// A group taken fresh loses its old pictures before it is decoded again; if it is the chain's open
// group, its held tail is drained first so those pictures are not lost to the next decode.
// Cancelling follows decoding_, and MakeRoom answers the group's room requests.
void GopBuffer::decodeGroup(const GopDecoding& with, const GopPtr& gop, bool grown)
{
    // Decoding runs without the ring lock: the run thread may queue meanwhile.
    try {
        if (!grown) {
            if (gop == with.chain->open)
                endChain(with);
            gop->ReleasePictures();
        }
        GopDecoding decoding = with;
        decoding.keyFramesOnly = keyFramesOnly_;
        gop->Decode(decoding, [this] { return !decoding_.load(); },
                    [this, &gop](std::size_t bytes) { return MakeRoom(gop, bytes); });
    } catch (const std::exception& e) {
        LOG4CPLUS_WARN(logger_, "decoding failed: " << e.what());
        endChain(with);
    }
}

// Runs after every decode, growing or whole: clears inDecoder_, mirrors the chain's open group
// into open_ for Drain, and keeps growing_ on a group still growing.
void GopBuffer::groupDecoded(const GopDecoding& with, const GopPtr& gop, bool grown)
{
    if (!grown)
        ++decodes_;
    {
        std::lock_guard<std::mutex> lock(ringMutex_);
        inDecoder_.reset();
        open_ = with.chain->open;
        if (growing_ && !growing_->Growing())
            growing_.reset();
        if (gop->Growing())
            growing_ = gop;
        // The group moves to the back of decoded_, as the newest, whatever its place before.
        decoded_.erase(std::remove(decoded_.begin(), decoded_.end(), gop), decoded_.end());
        decoded_.push_back(gop);
    }
    // Its full size is checked again after the decode, so older pictures go if it pushed the total
    // over the budget.
    MakeRoom(gop, gop->DecodedBytes());
    // Not after a decode that ended without a result (stopped, failed):
    // the group would only be queued again at once. A group growing
    // gives pictures to the group before it (held back by the decoder)
    // before its own come out: playback may wait for those.
    if (owner_ && (gop->IsDecoded() || grown || gop->Growing()))
        owner_->GroupDecoded();
}

// Drains the chain's open group through Gop::EndChain; on failure the chain simply forgets it.
// Either way open_ is cleared and the owner is told, since the open group's last pictures may now
// be in.
void GopBuffer::endChain(const GopDecoding& with)
{
    const GopPtr open = with.chain->open;
    try {
        Gop::EndChain(with);
    } catch (const std::exception& e) {
        LOG4CPLUS_WARN(logger_, "decoding failed: " << e.what());
        with.chain->open.reset();
    }
    {
        std::lock_guard<std::mutex> lock(ringMutex_);
        open_.reset();
        if (growing_ && !growing_->Growing())
            growing_.reset();
    }
    if (open && owner_)
        owner_->GroupDecoded();
}

// Only a change of group releases passed groups, so showing several pictures of one group does no
// extra work.
void GopBuffer::Showing(const GopPtr& gop)
{
    bool changed = false;
    {
        std::lock_guard<std::mutex> lock(ringMutex_);
        changed = showing_ != gop;
        showing_ = gop;
    }
    // The group shown before may be one forward play has passed: without a
    // decode to come (the recording's end) nothing else would let it go.
    if (changed)
        ReleasePassed();
}

// The group at the cursor and its key time, only in forward play without key-frames-only;
// otherwise null and a not-a-date-time key, which makes Passed false for every group.
GopPtr GopBuffer::PassedFrom(boost::posix_time::ptime* key)
{
    *key = boost::posix_time::ptime();
    GopPtr playing;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        playing = atCursorLocked();
        if (!playing || direction_ != FORWARD || keyFramesOnly_)
            return GopPtr();
    }
    *key = playing->KeyTime();
    return playing;
}

// Strictly earlier key times count, so the playing group and groups without a valid time are never
// passed.
bool GopBuffer::Passed(const GopPtr& gop, const boost::posix_time::ptime& key)
{
    if (key.is_special())
        return false;
    const boost::posix_time::ptime its = gop->KeyTime();
    return !its.is_special() && its < key;
}

// Lets go of every decoded group forward play has passed, except the playing, shown and in-decoder
// ones. Pictures are released outside the ring lock because each group takes its own lock.
void GopBuffer::ReleasePassed()
{
    boost::posix_time::ptime key;
    const GopPtr playing = PassedFrom(&key);
    if (!playing)
        return;
    std::vector<GopPtr> release;
    {
        std::lock_guard<std::mutex> lock(ringMutex_);
        for (auto it = decoded_.begin(); it != decoded_.end();) {
            if (*it != playing && *it != showing_ && *it != inDecoder_ && Passed(*it, key)) {
                release.push_back(*it);
                it = decoded_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const GopPtr& g : release)
        g->ReleasePictures();
}

// Only the chain's open group can be drained; nextGroup sees the request and ends the chain unless
// a queued group follows, which pushes the tail out anyway.
void GopBuffer::Drain(const GopPtr& gop)
{
    {
        std::lock_guard<std::mutex> lock(ringMutex_);
        if (!gop || gop != open_)
            return;
        drainAsked_ = gop;
    }
    ringCondition_.notify_all();
}

// Lets decoded groups go, oldest first, until the group count and the bytes with gop's bytes are
// within limits; passed groups go whatever the totals. gop, the playing group and a shown group
// other than the playing one stay. Answers whether bytes alone fits the decoded budget.
bool GopBuffer::MakeRoom(const GopPtr& gop, std::size_t bytes)
{
    GopPtr playing;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        playing = atCursorLocked();
    }
    // Forward play does not come back to a group it has passed: its
    // pictures go first, whatever the count.
    boost::posix_time::ptime playingKey;
    PassedFrom(&playingKey);
    std::vector<GopPtr> release;
    bool fits = false;
    {
        std::lock_guard<std::mutex> lock(ringMutex_);
        // The group on screen, when it is not the one playing, is kept
        // besides the others (and not counted): it is let go once playback
        // shows a picture of the next.
        const GopPtr besides = showing_ != playing ? showing_ : GopPtr();
        std::size_t held = 0;
        // Counting starts at one for gop, so holding is the number of groups that would be held
        // with it.
        std::size_t holding = 1;  // gop itself
        for (const GopPtr& g : decoded_) {
            if (g != gop && g != besides) {
                held += g->DecodedBytes();
                ++holding;
            }
        }
        for (auto it = decoded_.begin(); it != decoded_.end();) {
            // Re-evaluated for each group, so releasing stops once the totals fit. Example: budget
            // 100, two other groups of 40 and bytes 30 give 110 over; releasing the first leaves
            // 70, and the second stays unless it was passed.
            const bool over = holding > static_cast<std::size_t>(kDecodedGroups) || held + bytes > decodedBudget_;
            if (*it == gop || *it == playing || *it == besides || (!over && !Passed(*it, playingKey))) {
                ++it;
                continue;
            }
            held -= std::min(held, (*it)->DecodedBytes());
            --holding;
            release.push_back(*it);
            it = decoded_.erase(it);
        }
        fits = bytes <= decodedBudget_;
    }
    for (const GopPtr& g : release)
        g->ReleasePictures();
    return fits;
}

// Empties the buffer and the decoder's lists but leaves the decoder thread running; waiting Add
// calls are woken to test for room again.
void GopBuffer::Clear()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        groups_.clear();
        encodedBytes_ = 0;
        cursor_ = lastAdded_ = std::nullopt;
        arriving_.reset();
        direction_ = UNKNOWN;
        mark25_ = mark50_ = mark90_ = mark10_ = std::nullopt;
    }
    room_.notify_all();
    {
        std::lock_guard<std::mutex> lock(ringMutex_);
        ring_.clear();
        decoded_.clear();
        growing_.reset();
        showing_.reset();
    }
    keyFramesOnly_ = false;
}

// Any previous decoder thread is stopped and joined first, so only one runs.
void GopBuffer::Start()
{
    StopDecoder();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = false;
    }
    {
        std::lock_guard<std::mutex> lock(ringMutex_);
        decoding_ = true;
    }
    decoder_ = std::thread([this] {
        ZOR::ThreadName::setCurrent("GopBuffer::Decoder()");
        Decoder();
    });
}

void GopBuffer::StopDecoder()
{
    {
        std::lock_guard<std::mutex> lock(ringMutex_);
        decoding_ = false;
    }
    ringCondition_.notify_all();
    // Not joined from the decoder thread itself, which cannot wait for its own end.
    if (decoder_.joinable() && decoder_.get_id() != std::this_thread::get_id())
        decoder_.join();
}

// Order matters: stopping_ releases blocked Add calls, the decoder is joined before Clear, so no
// decode runs while the lists are emptied.
void GopBuffer::Stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    room_.notify_all();
    StopDecoder();
    Clear();
}

}  // namespace ZOR_Player
