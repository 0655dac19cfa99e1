#pragma once
#include "CAVFrame.h"
#include "PictureCopier.h"

namespace ZOR_Player {

// The live player's "no signal" picture and the pictures made from it for a
// display: drawn by the program itself (no image file), 640 x 480 in planar
// YUV 4:2:0: a near-black ground crossed from the lower left to the upper
// right by a light-grey cable cut in the middle, a big grey X between the two
// cut ends.
//
// Pictures made here are laid out as the display back-ends blend them: one
// block from data[0], rows without gaps, size and format in the AVFrame.
// Any thread; the class has no state.
class Placeholder {
public:
    static constexpr int kWidth = 640;
    static constexpr int kHeight = 480;

    // A new copy of the drawn picture.
    static ZOR::CAVFramePtr Draw();
    // The picture in the display's size and format (copied when it has them
    // already, else scaled); empty when the geometry is not a valid one or
    // memory runs out.
    static ZOR::CAVFramePtr For(const ZOR::CAVFramePtr& picture, const PictureCopier::Geometry& display);
};

}  // namespace ZOR_Player
