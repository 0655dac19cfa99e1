#pragma once
#include <boost/shared_ptr.hpp>

#include "CAVFrame.h"
#include "IVideoAPI.h"

struct AVFrame;

namespace ZOR_Player {

// What every display back-end shares: the picture area, the decoder contexts,
// the last picture, and scaling and blending of pictures to the display size.
//
// Pictures this class makes or blends are in the video context's size and
// pixel format with their planes back to back from data[0] (alignment 1), and
// carry that size and format in their AVFrame.
class VideoBase : public IVideoAPI {
public:
    VideoBase();
    ~VideoBase() override;

    int ScaleImage(int sourceWidth, int sourceHeight, boost::shared_ptr<ZOR::CAVFrame> with,
                   boost::shared_ptr<ZOR::CAVFrame> picture) override;
    int Redraw() override;

    // Averages the first count bytes of the two pictures into "into" and
    // answers 1. Only display-size, display-format pictures laid out from
    // data[0] are blended; for any other pair nothing changes and the answer is 0.
    virtual int BlendImages(boost::shared_ptr<ZOR::CAVFrame> into, boost::shared_ptr<ZOR::CAVFrame> with, int count);

protected:
    bool isDisplayPicture(const AVFrame* picture) const;

    tagRECT area_;
    AVCodecContext* videoContext_ = nullptr;  // not owned
    AVCodecContext* audioContext_ = nullptr;  // not owned
    boost::shared_ptr<ZOR::CAVFrame> lastPicture_;
    bool audioStopped_ = false;
};

}  // namespace ZOR_Player
