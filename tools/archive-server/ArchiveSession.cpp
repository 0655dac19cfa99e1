/*
 * Tracks one client's position in a shared recording and turns it into the times of the next part
 * to send. The caller reads next(), sends that part, then hands the same Next back to advance().
 * seek() bumps the generation, so an advance for a part chosen before the seek is ignored. An
 * archive session stops at the last part and afterwards reports only the end time. A live session
 * lets the cursor count past the part count and maps it onto repeated passes, each shifted by the
 * recording's period.
 */
#include "ArchiveSession.h"

#include <algorithm>

ArchiveSession::ArchiveSession(std::string id, bool live, std::shared_ptr<const RecordingLibrary::Recording> recording,
                               std::int64_t offsetMs)
    : id_(std::move(id)), live_(live), recording_(std::move(recording)), offsetMs_(offsetMs)
{
}

// play() and pause() leave a stopped session stopped, so stop() cannot be undone.
void ArchiveSession::play()
{
    if (state_ != State::Stopped)
        state_ = State::Playing;
}

void ArchiveSession::pause()
{
    if (state_ != State::Stopped)
        state_ = State::Paused;
}

void ArchiveSession::stop()
{
    state_ = State::Stopped;
}

void ArchiveSession::seek(std::int64_t timeMs)
{
    const auto& parts = recording_->parts;
    // A recording with pictures starts again at a key picture: each sound
    // block is a key part too, and one before the picture would skip it.
    auto picture = [](const ArchivePart& p) { return p.contentType.rfind("image/", 0) == 0; };
    const bool pictures = std::any_of(parts.begin(), parts.end(), picture);
    // Starting at 0 makes a time before every key part land on the first part. Example: key
    // pictures at 0 and 2000 with offset 1000; seeking to 2500 keeps index 0, because 1000 + 2000
    // > 2500.
    std::uint64_t index = 0;
    for (std::size_t i = 0; i < parts.size(); ++i)
        if (parts[i].key && (picture(parts[i]) || !pictures) && offsetMs_ + parts[i].timeMs <= timeMs)
            index = i;
    cursor_ = index;
    // The generation is bumped even when the cursor stays where it was.
    ++generation_;
}

ArchiveSession::Next ArchiveSession::next() const
{
    const auto& parts = recording_->parts;
    const std::uint64_t count = parts.size();
    Next n;
    n.generation = generation_;
    if (!live_) {
        // Past the end, no part is given, and both times repeat the last part's time.
        if (cursor_ >= count) {
            n.timeMs = n.nextMs = offsetMs_ + parts.back().timeMs;
            n.decodeMs = parts.back().decodeMs;
            return n;
        }
        n.part = &parts[cursor_];
        n.timeMs = offsetMs_ + n.part->timeMs;
        // The last part names its own time as the next one.
        n.nextMs = cursor_ + 1 < count ? offsetMs_ + parts[cursor_ + 1].timeMs : n.timeMs;
        n.decodeMs = n.part->decodeMs;
        return n;
    }
    // Example: 3 parts, period 120 and cursor 7 give loop 2 and index 1, so the times are shifted
    // by offset + 240.
    const std::uint64_t loop = cursor_ / count;
    const std::size_t index = cursor_ % count;
    const std::int64_t shift = offsetMs_ + static_cast<std::int64_t>(loop) * recording_->periodMs;
    n.part = &parts[index];
    n.timeMs = shift + n.part->timeMs;
    // After the last part of a pass comes the first part of the next pass.
    n.nextMs = index + 1 < count ? shift + parts[index + 1].timeMs : shift + recording_->periodMs + parts[0].timeMs;
    // The offset is left out, so the pacing clock runs on from pass to pass.
    n.decodeMs = static_cast<std::int64_t>(loop) * recording_->periodMs + n.part->decodeMs;
    return n;
}

void ArchiveSession::advance(const Next& sent)
{
    if (sent.generation == generation_ && sent.part)
        ++cursor_;
}

