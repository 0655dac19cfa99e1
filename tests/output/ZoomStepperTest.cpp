// The zoom steps the SDL and Direct3D back-ends share, with each one's
// constants: parts cut at the picture's edges, the deepest step, and the way
// back out.
#include <gtest/gtest.h>

#include "ZoomStepper.h"
#include "VideoD3D.h"
#include "VideoSDL.h"

namespace {

using ZOR_Player::VideoD3D;
using ZOR_Player::VideoSDL;
using ZOR_Player::ZoomStepper;

constexpr int W = 320, H = 240;

const ZoomStepper::Settings kSdl{VideoSDL::kMaxZoomDepth, VideoSDL::kZoomStep, VideoSDL::kZoomStep};
const ZoomStepper::Settings kD3d{VideoD3D::kMaxZoomDepth, VideoD3D::kZoomStep, 0.0f};

struct EdgeCase {
    const char* name;
    ZoomStepper::Settings settings;
    int x, y;  // window point, the window twice the picture's size
    ZoomStepper::Part want;
};

// First steps near each edge: the part is cut by its overhang (it ends at the
// edge and is narrower), never moved inside; cut at the left edge it is
// centred again on the point's row. Widths follow 1 - step of the picture.
TEST(ZoomStepper, AFirstStepNearAnEdgeIsCutThere)
{
    const EdgeCase cases[] = {
        // 320 * 0.985 = 315.2 wide, 236.4 high; point (5, 120): x = -152.6,
        // 162.6 wide, 121.95 high, y = 120 - 121 / 2.
        {"Direct3D, left edge", kD3d, 10, 240, {0, 60, 162, 121}},
        // Point (315, 120): x + w = 472.6 ends 152.6 past the right edge.
        {"Direct3D, right edge", kD3d, 630, 240, {157, 1, 162, 236}},
        // Point (160, 2): y = -116.2, cut at the top.
        {"Direct3D, top edge", kD3d, 320, 4, {2, 0, 315, 120}},
        // 320 * 0.997 = 319.04 wide; point (319, 120).
        {"SDL, right edge", kSdl, 638, 240, {159, 0, 160, 239}},
        {"SDL, centre", kSdl, 320, 240, {0, 0, 319, 239}},
    };
    for (const EdgeCase& c : cases) {
        ZoomStepper zoom(c.settings);
        ASSERT_TRUE(zoom.zoomIn(c.x, c.y, W, H, W * 2, H * 2)) << c.name;
        ASSERT_NE(zoom.shown(), nullptr) << c.name;
        const ZoomStepper::Part got = *zoom.shown();
        EXPECT_EQ(got, c.want) << c.name << ": got " << got.x << "," << got.y << " " << got.width << "x"
                               << got.height;
        EXPECT_LE(got.x + got.width, W) << c.name;
        EXPECT_LE(got.y + got.height, H) << c.name;
    }
}

// Step k keeps 1 - k * step of the part before it around the point; the
// step past the deepest changes nothing; zooming out shows the newest part
// again, then walks back to the whole picture.
TEST(ZoomStepper, StepsShrinkStopAtTheDeepestAndWalkBack)
{
    for (const ZoomStepper::Settings& settings : {kSdl, kD3d}) {
        ZoomStepper zoom(settings);
        int width = W;
        for (int k = 1; k <= settings.maxDepth; ++k) {
            ASSERT_TRUE(zoom.zoomIn(W / 2, H / 2, W, H, W, H));
            const ZoomStepper::Part part = *zoom.shown();
            const float kept = 1.0f - float(k) * settings.step;
            EXPECT_EQ(part.width, int(float(width) * kept)) << "step " << k;
            EXPECT_NEAR(part.x + part.width / 2.0, W / 2, 1.0) << "step " << k;
            width = part.width;
        }
        const ZoomStepper::Part deepest = *zoom.shown();
        EXPECT_FALSE(zoom.zoomIn(0, 0, W, H, W, H));
        EXPECT_EQ(zoom.depth(), settings.maxDepth);
        EXPECT_EQ(*zoom.shown(), deepest);

        zoom.zoomOut();
        EXPECT_EQ(*zoom.shown(), deepest);  // the newest part again
        EXPECT_TRUE(zoom.zoomedBack());
        for (int k = settings.maxDepth - 1; k > 0; --k) {
            const int before = zoom.shown()->width;
            zoom.zoomOut();
            ASSERT_EQ(zoom.depth(), k - 1);
            if (k > 1) {
                EXPECT_GT(zoom.shown()->width, before);
            }
        }
        EXPECT_EQ(zoom.shown(), nullptr);
        EXPECT_FALSE(zoom.zoomedIn());
        EXPECT_FALSE(zoom.zoomedBack());
    }
}

// SDL gives a zoom-out's step back to the next zoom-in; Direct3D does not,
// so its next step shrinks by the next step's share.
TEST(ZoomStepper, AZoomOutGivesBackItsStepOnlyWhereTheBackEndDoes)
{
    struct Case {
        ZoomStepper::Settings settings;
        float nextKept;  // of the part zoomed back to, at the step after in, in, in, out
    };
    for (const Case& c : {Case{kSdl, 1.0f - 4 * kSdl.step}, Case{kD3d, 1.0f - 4 * kD3d.step}}) {
        ZoomStepper zoom(c.settings);
        for (int i = 0; i < 3; ++i)
            zoom.zoomIn(W / 2, H / 2, W, H, W, H);
        zoom.zoomOut();
        const int from = zoom.shown()->width;
        zoom.zoomIn(W / 2, H / 2, W, H, W, H);
        const float kept = c.nextKept + c.settings.zoomOutGiveBack;
        EXPECT_EQ(zoom.shown()->width, int(float(from) * kept));
    }
}

TEST(ZoomStepper, NoPictureNoStep)
{
    ZoomStepper zoom(kD3d);
    EXPECT_FALSE(zoom.zoomIn(1, 1, 0, 0, W, H));
    EXPECT_EQ(zoom.shown(), nullptr);
    // A picture of one pixel: the part is that pixel.
    ASSERT_TRUE(zoom.zoomIn(0, 0, 1, 1, W, H));
    EXPECT_EQ(*zoom.shown(), (ZoomStepper::Part{0, 0, 1, 1}));
}

}  // namespace
