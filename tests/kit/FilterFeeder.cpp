/*
 * Feeds each chunk to the filter over the unread bytes, moving the read offset by what the filter
 * reports consumed. A frame flag keeps the frame and loops on; start and end together end the
 * pass; otherwise the bytes wait for more, unless the limits drop all but the newest.
 */
#include "FilterFeeder.h"

void FilterFeeder::add(const char* bytes, std::size_t count)
{
    // Drops the read prefix only once it is at least half the buffer, so small chunks do not shift
    // the whole string each time.
    if (read_ > 0 && read_ >= data_.size() / 2) {
        data_.erase(0, read_);
        read_ = 0;
    }
    data_.append(bytes, count);
    timeval now{};
    int consumed = static_cast<int>(count);
    while (read_ < data_.size()) {
        const int avail = static_cast<int>(data_.size() - read_);
        FramePtr frame = filter_.process(data_.data() + read_, avail, consumed, now);
        // flags is the filter's own field, so setting it to 0 clears it for the next call.
        int& flags = filter_.flags();
        if (flags == PROGRESS_FRAME) {
            if (frame)
                frames.push_back(frame);
            read_ += static_cast<std::size_t>(consumed);
            flags = 0;
            continue;
        }
        if ((flags & (PROGRESS_START | PROGRESS_END)) == (PROGRESS_START | PROGRESS_END)) {
            read_ += static_cast<std::size_t>(consumed);
            flags = 0;
            break;
        }
        if (flags & PROGRESS_START) {
            if (limits_ && avail > 1048576) {
                // Example: a frame begun and 1,048,600 bytes waiting drops 1,048,344 and keeps the
                // last 256.
                dropped += static_cast<std::size_t>(avail - 256);
                read_ = data_.size() - 256;
                flags = 0;
            }
            break;
        }
        if (limits_ && avail > 256) {
            // Example: 300 bytes waiting with no frame begun drops 45 and keeps the last 255.
            dropped += static_cast<std::size_t>(avail - 255);
            read_ = data_.size() - 255;
            flags = 0;
        }
        break;
    }
}
