/*
 * Lays out n thumbnails in a grid: the constructor fixes columns, rows and cell size; left and top
 * map an index to its corner, and pictureAt maps a click back to an index.
 */
#include "ViewerGrid.h"

#include <algorithm>
#include <cmath>

namespace ZOR_Player {

ViewerGrid::ViewerGrid(int n, int width, int height, int spacing)
    : n_(std::max(1, n)), spacing_(std::max(0, spacing))
{
    columns_ = std::max(1, static_cast<int>(std::floor(std::sqrt(static_cast<double>(n_)))));
    // Rounds up, e.g. n=5: columns 2, rows 3.
    rows_ = (n_ + columns_ - 1) / columns_;
    thumbWidth_ = std::max(1, std::max(1, width) / columns_ - spacing_);
    thumbHeight_ = std::max(1, std::max(1, height) / rows_ - spacing_);
}

int ViewerGrid::left(int i) const
{
    return (i % columns_) * (thumbWidth_ + spacing_);
}

int ViewerGrid::top(int i) const
{
    return (i / columns_) * (thumbHeight_ + spacing_);
}

std::optional<int> ViewerGrid::pictureAt(int x, int y) const
{
    // A click past the edge clamps to the last column or row.
    const int column = std::clamp(std::max(0, x) / (thumbWidth_ + spacing_), 0, columns_ - 1);
    const int row = std::clamp(std::max(0, y) / (thumbHeight_ + spacing_), 0, rows_ - 1);
    const int i = row * columns_ + column;
    // The last row's empty cells, e.g. index 5 of n=5.
    if (i >= n_)
        return std::nullopt;
    return i;
}

}  // namespace ZOR_Player
