#pragma once

namespace ZOR_Player {

// The part of the picture the OpenGL back-end shows, in picture fractions
// (0 to 1 across and down, y down from the first row): a square share of each
// side about a centre. Zooming keeps the centre of the current view; the view
// never grows past the whole picture and always lies inside it.
class ZoomView {
public:
    static constexpr float kZoomInStep = 0.9f;   // of the current view's side, per zoom-in
    static constexpr float kZoomOutStep = 1.1f;  // per zoom-out, up to the whole picture

    struct Bounds {
        float left, right, top, bottom;
    };

    void zoomIn();
    void zoomOut();
    void reset();
    // The share of each side shown: 1 for the whole picture.
    float factor() const { return factor_; }
    // The view's edges in picture fractions, top above bottom.
    Bounds bounds() const;

private:
    // Moves the centre so that the view lies inside the picture.
    void keepInside();

    float factor_ = 1.0f;
    float centreX_ = 0.5f;
    float centreY_ = 0.5f;
};

}  // namespace ZOR_Player
