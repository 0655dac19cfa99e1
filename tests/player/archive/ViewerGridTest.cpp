#include <gtest/gtest.h>

#include <optional>

#include "ViewerGrid.h"

namespace {

using ZOR_Player::ViewerGrid;

// The viewer on a 1920 x 1080 first mode: a window of 1536 x 864.
constexpr int kWidth = 1536, kHeight = 864;

TEST(ViewerGrid, EveryPictureHasACellAndClicksFindThem)
{
    struct Case {
        int n, columns, rows, thumbWidth, thumbHeight;
        int x, y;
        std::optional<int> picked;
    };
    const Case cases[] = {
        {1, 1, 1, 1536, 864, 700, 400, 0},             // one thumbnail of the whole viewer
        {7, 2, 4, 768, 216, 800, 500, 5},              // four rows for seven, not three
        {7, 2, 4, 768, 216, 100, 800, 6},              // the seventh has a cell
        {7, 2, 4, 768, 216, 800, 800, std::nullopt},   // the empty cell beside it
        {10, 3, 4, 512, 216, 600, 300, 4},             // picture 5: saved as _5.jpg
        {10, 3, 4, 512, 216, 1000, 700, std::nullopt}, // empty cells of the last row
        {10, 3, 4, 512, 216, 100, 700, 9},
        {31, 5, 7, 307, 123, 10, 860, 30},             // the 31st on a seventh row
        {31, 5, 7, 307, 123, 1535, 0, 4},              // 1535 / 307 = 5: clamped to the last column
        {10, 3, 4, 512, 216, -5, 5000, 9},             // outside the window: the nearest cell
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.n << " pictures, click " << c.x << "," << c.y);
        const ViewerGrid grid(c.n, kWidth, kHeight);
        EXPECT_EQ(grid.columns(), c.columns);
        EXPECT_EQ(grid.rows(), c.rows);
        EXPECT_EQ(grid.thumbWidth(), c.thumbWidth);
        EXPECT_EQ(grid.thumbHeight(), c.thumbHeight);
        EXPECT_GE(grid.columns() * grid.rows(), c.n);
        EXPECT_LE(grid.top(c.n - 1) + grid.thumbHeight(), kHeight);
        EXPECT_EQ(grid.pictureAt(c.x, c.y), c.picked);
    }
}

}  // namespace
