#pragma once
#include <deque>

namespace ZOR_Player {

// The mouse zoom of the SDL and Direct3D back-ends: each zoom-in step shows a
// smaller part of the picture around the picture point first zoomed at, each
// zoom-out step walks the parts shown back. Each back-end gives its own
// constants (Settings); the steps are the same.
//
// Step k keeps 1 - k * step of the previous part's width (1 - step of the
// whole picture's at the first step), the height following the picture's
// aspect. A part that would reach past an edge of the picture is cut there
// (it shrinks by the overhang rather than moving), so it ends exactly at the
// edge; at the first step, a part cut at the left edge is also centred again
// on the point's row. Picture arithmetic is in floats, truncated when stored.
//
// Not thread-safe: the back-end serialises the calls (its class mutex).
class ZoomStepper {
public:
    struct Settings {
        int maxDepth;           // zoom-in steps in effect at most; further steps change nothing
        float step;             // of the width less per step, growing by as much each step
        float zoomOutGiveBack;  // added back to the shrink factor per zoom-out step
    };
    // A part of the picture, in its pixels.
    struct Part {
        int x = 0, y = 0, width = 0, height = 0;
        bool operator==(const Part&) const = default;
    };
    // Sides of a part at least this many pixels (of a picture that has them):
    // a part is never empty.
    static constexpr int kMinSide = 2;

    explicit ZoomStepper(Settings settings) : settings_(settings) {}

    // One zoom-in step for a picture of pictureWidth x pictureHeight shown
    // in a window (or area) of windowWidth x windowHeight (0 or less: the
    // picture's size). The window point (x, y) is read at the first step
    // only. False, and nothing changed, at the deepest step or without a
    // picture.
    bool zoomIn(int x, int y, int pictureWidth, int pictureHeight, int windowWidth, int windowHeight);
    // One zoom-out step: the newest part shown again, and the whole picture
    // once the depth is back at 0.
    void zoomOut();
    // The whole picture again.
    void reset();

    // The part shown; null while the whole picture is.
    const Part* shown() const { return depth_ > 0 ? &shown_ : nullptr; }
    int depth() const { return depth_; }
    // Whether zoomed in since the last reset, and whether a zoom-out step
    // since then left some zoom in effect.
    bool zoomedIn() const { return zoomedIn_; }
    bool zoomedBack() const { return zoomedBack_; }

private:
    // Cuts the part at the picture's edges, keeping it at least kMinSide.
    static Part stored(float x, float y, float w, float h, int pictureWidth, int pictureHeight);

    Settings settings_;
    int depth_ = 0;
    float factor_ = 1.0f;
    int centreX_ = 0, centreY_ = 0;  // the picture point zoomed at
    Part working_;                   // the part the next step shrinks
    Part shown_;
    std::deque<Part> history_;  // the parts of the steps in effect, oldest first
    bool zoomedIn_ = false;
    bool zoomedBack_ = false;
};

}  // namespace ZOR_Player
