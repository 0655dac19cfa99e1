/*
 * Steps a zoom through ever smaller parts of a picture. zoomIn computes each part in floats from
 * the previous stored part and a shrinking factor, cuts it at the picture's edges, and stores it,
 * truncated and clamped, as working_, shown_ and the newest history entry. zoomOut pops parts back
 * and restores factor_ a little, and reset returns to the whole picture.
 */
#include "ZoomStepper.h"

#include <algorithm>
#include <cmath>

namespace ZOR_Player {

namespace {

// Cuts [position, position + side) at 0 and limit by shrinking the side by
// the overhang.
void cut(float& position, float& side, float limit)
{
    // Examples: position -10, side 100 gives position 0, side 90; position 950, side 100, limit
    // 1000 gives side 50, position 950.
    if (position < 0) {
        side -= std::fabs(position);
        position = 0;
    } else if (position + side > limit) {
        side -= position + side - limit;
        position = limit - side;
    }
}

}  // namespace

ZoomStepper::Part ZoomStepper::stored(float x, float y, float w, float h, int pictureWidth, int pictureHeight)
{
    Part part{int(x), int(y), int(w), int(h)};
    // The lower bound is kMinSide unless the picture is narrower, so a 1-pixel-wide picture gives
    // a 1-wide part; x is then clamped so the part stays inside.
    part.width = std::clamp(part.width, std::min(kMinSide, pictureWidth), pictureWidth);
    part.height = std::clamp(part.height, std::min(kMinSide, pictureHeight), pictureHeight);
    part.x = std::clamp(part.x, 0, pictureWidth - part.width);
    part.y = std::clamp(part.y, 0, pictureHeight - part.height);
    return part;
}

bool ZoomStepper::zoomIn(int x, int y, int pictureWidth, int pictureHeight, int windowWidth, int windowHeight)
{
    if (depth_ >= settings_.maxDepth || pictureWidth <= 0 || pictureHeight <= 0)
        return false;
    if (windowWidth <= 0 || windowHeight <= 0) {
        windowWidth = pictureWidth;
        windowHeight = pictureHeight;
    }
    ++depth_;
    zoomedIn_ = true;
    const float W = float(pictureWidth), H = float(pictureHeight);
    // Height over width, so each step's height follows the picture's aspect from the width chosen.
    const float q = H / W;
    float px, py, w, h;
    if (depth_ == 1) {
        // Window to picture coordinates.
        centreX_ = int(float(x) * (W / float(windowWidth)));
        centreY_ = int(float(y) * (H / float(windowHeight)));
        factor_ = 1.0f;
        // Example with step 0.1 on a 640x480 picture: the first part is 576x432 around the point.
        w = W * (1.0f - settings_.step);
        h = H * (1.0f - settings_.step);
        px = float(centreX_) - w * 0.5f;
        py = float(centreY_) - h * 0.5f;
        if (px < 0) {
            w -= std::fabs(px);
            h = w * q;
            py = float(centreY_ - int(h) / 2);
            if (py > H) {
                h -= py - H;
                py = H - h;
            }
            px = 0;
        } else {
            cut(px, w, W);
        }
        cut(py, h, H);
        // factor_ drops by step here and again below, so with step 0.1 the second step keeps 0.8
        // of the first part's width, the third 0.7 of the second's.
        factor_ -= settings_.step;
    } else {
        // Later steps shrink the previously stored width by factor_ and centre on the point taken
        // at the first step.
        w = float(working_.width) * factor_;
        h = w * q;
        px = float(centreX_) - w / 2.0f;
        py = float(centreY_) - h / 2.0f;
        cut(px, w, W);
        cut(py, h, H);
    }
    working_ = stored(px, py, w, h, pictureWidth, pictureHeight);
    history_.push_back(working_);
    shown_ = working_;
    factor_ -= settings_.step;
    return true;
}

void ZoomStepper::zoomOut()
{
    if (history_.empty()) {
        reset();
        return;
    }
    // The newest stored part becomes both the shown and the working part and leaves the history.
    shown_ = working_ = history_.back();
    history_.pop_back();
    // Raising factor_ makes a zoom-in after a step back shrink by less than the step that was
    // undone.
    factor_ += settings_.zoomOutGiveBack;
    --depth_;
    if (depth_ <= 0)
        reset();
    else
        zoomedBack_ = true;
}

void ZoomStepper::reset()
{
    depth_ = 0;
    factor_ = 1.0f;
    centreX_ = centreY_ = 0;
    working_ = shown_ = Part{};
    history_.clear();
    zoomedIn_ = zoomedBack_ = false;
}

}  // namespace ZOR_Player
