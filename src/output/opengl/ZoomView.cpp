/*
 * Zoom arithmetic: each zoom scales the shown share of the picture, then keepInside moves the
 * centre so the square view stays within the picture's 0-to-1 range.
 */
#include "ZoomView.h"

#include <algorithm>

namespace ZOR_Player {

void ZoomView::zoomIn()
{
    factor_ *= kZoomInStep;
    keepInside();
}

void ZoomView::zoomOut()
{
    factor_ = std::min(1.0f, factor_ * kZoomOutStep);
    keepInside();
}

void ZoomView::reset()
{
    *this = ZoomView();
}

void ZoomView::keepInside()
{
    const float half = factor_ / 2.0f;
    // Factor 0.81 gives half 0.405, so a centre of 0.3 moves to 0.405 and the view spans 0 to
    // 0.81.
    centreX_ = std::clamp(centreX_, half, 1.0f - half);
    centreY_ = std::clamp(centreY_, half, 1.0f - half);
}

ZoomView::Bounds ZoomView::bounds() const
{
    const float half = factor_ / 2.0f;
    return Bounds{centreX_ - half, centreX_ + half, centreY_ - half, centreY_ + half};
}

}  // namespace ZOR_Player
