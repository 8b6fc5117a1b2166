#include "tools/Probix/moduletest/GridLayout.h"

#include <algorithm>

namespace YarleModuleTest {

void GridLayout::SetWeights(std::vector<float> rows, std::vector<float> columns) {
    rowWeights = std::move(rows);
    columnWeights = std::move(columns);
    rowCount = rowWeights.size();
    columnCount = columnWeights.size();
    rowWeightSum = columnWeightSum = 0;
    for (float w : rowWeights) rowWeightSum += w;
    for (float w : columnWeights) columnWeightSum += w;
}

void GridLayout::SetArea(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    width = float(right - left + 1) - (margin.left + margin.right);
    height = float(bottom - top + 1) - (margin.top + margin.bottom);
    innerLeft = int32_t(margin.left);
    innerTop = int32_t(margin.top);
    innerRight = int32_t(margin.left + width);
    innerBottom = int32_t(margin.top + height);
}

Render::RectF GridLayout::CellRect(uint64_t row, uint64_t column, uint64_t span) const {
    if (rowCount == 0 || columnCount == 0 || rowWeightSum <= 0 || columnWeightSum <= 0) return {};
    row = std::min(row, rowCount - 1);
    column = std::min(column, columnCount - 1);
    span = std::clamp<uint64_t>(span, 1, columnCount - column);
    float before = 0, spanned = 0, above = 0;
    for (uint64_t c = 0; c < column; ++c) before += columnWeights[c];
    for (uint64_t c = column; c < column + span; ++c) spanned += columnWeights[c];
    for (uint64_t r = 0; r < row; ++r) above += rowWeights[r];
    Render::RectF r;
    r.left = before / columnWeightSum * width + margin.left;
    r.top = above / rowWeightSum * height + margin.top;
    r.right = r.left + spanned / columnWeightSum * width;
    r.bottom = r.top + rowWeights[row] / rowWeightSum * height;
    r.left += inset.left, r.top += inset.top, r.right -= inset.right, r.bottom -= inset.bottom;
    return r;
}

void GridLayout::HitTest(int32_t x, int32_t y, uint64_t& column, uint64_t& row) const {
    column = columnCount, row = rowCount;
    if (x < innerLeft || x >= innerRight || y < innerTop || y >= innerBottom) return;
    for (uint64_t r = 0; r < rowCount; ++r)
        for (uint64_t c = 0; c < columnCount; ++c) {
            const Render::RectF cell = CellRect(r, c);
            if (x >= int32_t(cell.left) && x < int32_t(cell.right) && y >= int32_t(cell.top) && y < int32_t(cell.bottom)) {
                column = c, row = r;
                return;
            }
        }
}

}  // namespace YarleModuleTest
