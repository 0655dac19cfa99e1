#pragma once
#include <optional>

namespace ZOR_Player {

// The viewer's grid of thumbnails over a window: columns = floor(sqrt(n)),
// as many rows as it takes to show every picture, thumbnails of equal size
// less the spacing. Pure arithmetic.
class ViewerGrid {
public:
    // The viewer takes this share of the first full-screen mode, per side.
    static constexpr double kScreenShare = 0.8;

    // n >= 1 pictures on a window of width x height (each >= 1).
    ViewerGrid(int n, int width, int height, int spacing = 0);

    int columns() const { return columns_; }
    int rows() const { return rows_; }
    int thumbWidth() const { return thumbWidth_; }
    int thumbHeight() const { return thumbHeight_; }
    // Top-left corner of picture i's thumbnail.
    int left(int i) const;
    int top(int i) const;
    // The picture (from 0) under a click; a click outside the grid counts at
    // its nearest cell; nothing for an empty cell of the last row.
    std::optional<int> pictureAt(int x, int y) const;

private:
    int n_, columns_, rows_, thumbWidth_, thumbHeight_, spacing_;
};

}  // namespace ZOR_Player
