#pragma once
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/shared_ptr.hpp>

struct AVFrame;

namespace ZOR {

// One decoded picture and its time. Owns the AVFrame and, when the picture was
// allocated as one block starting at data[0] (not reference counted), that block.
class CAVFrame {
public:
    explicit CAVFrame(AVFrame* picture);
    CAVFrame(AVFrame* picture, const boost::posix_time::ptime& time);
    CAVFrame(const CAVFrame&) = delete;
    CAVFrame& operator=(const CAVFrame&) = delete;
    ~CAVFrame();

    AVFrame* picture() const { return picture_; }
    const boost::posix_time::ptime& time() const { return time_; }
    void setTime(const boost::posix_time::ptime& time) { time_ = time; }

private:
    AVFrame* picture_;
    boost::posix_time::ptime time_;
};

typedef boost::shared_ptr<CAVFrame> CAVFramePtr;

}  // namespace ZOR
