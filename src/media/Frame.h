#pragma once
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>

#include "Codes.h"

// One encoded media frame. The data block holds size payload bytes followed by
// padding zeroed at creation, so a decoder may read past the payload. The
// frame, its data block and its shared count are one heap allocation.
class Frame {
    struct Key {
        explicit Key() = default;
    };

public:
    // Spare bytes behind the payload (FFmpeg's input padding).
    static constexpr int kPadding = 64;

    // A frame whose data block could not be made (size negative, too large or
    // out of memory) has size 0 and no data.
    static boost::shared_ptr<Frame> Create(int size);

    // Only Create can name the key.
    explicit Frame(Key) {}

    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;
    ~Frame();

    // Copies n bytes (n < 0: size bytes) to the fill position when they fit;
    // otherwise copies nothing.
    void Append(const void* bytes, int n);

    int size() const { return size_; }
    int length() const { return length_; }
    std::uint8_t* data() const { return data_; }
    int kind() const { return kind_; }
    int type() const { return type_; }
    const boost::posix_time::ptime& time() const { return time_; }

    void setKind(int kind) { kind_ = kind; }
    void setType(const int& type) { type_ = type; }
    void setTime(const boost::posix_time::ptime& time) { time_ = time; }

private:
    boost::posix_time::ptime time_;  // not-a-date-time until set
    std::int32_t kind_ = 0;  // not set yet (the value of FRAME_SPRITE)
    std::int32_t size_ = 0;
    std::int32_t length_ = 0;
    std::uint8_t* data_ = nullptr;
    std::int32_t type_ = CODEC_MJPEG;
};

typedef boost::shared_ptr<Frame> FramePtr;
