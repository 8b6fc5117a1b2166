#pragma once
// A weighted table of cells inside a window: margins kept free round the table, insets inside
// every cell.
#include <cstdint>
#include <vector>

#include "tools/Probix/render/D2DRenderer.h"

namespace YarleModuleTest {

class GridLayout {
public:
    struct Edges {
        float left = 0, top = 0, right = 0, bottom = 0;
    };
    void SetWeights(std::vector<float> rows, std::vector<float> columns);
    // The window's rectangle (inclusive right and bottom).
    void SetArea(int32_t left, int32_t top, int32_t right, int32_t bottom);
    // Row and column are held to the table, the span to the columns left of the column.
    Render::RectF CellRect(uint64_t row, uint64_t column, uint64_t span = 1) const;
    // The single cell holding the point, right and bottom edges outside; (columns, rows) when
    // none does (a margin, an inset between cells).
    void HitTest(int32_t x, int32_t y, uint64_t& column, uint64_t& row) const;

    uint64_t rowCount = 0, columnCount = 0;
    std::vector<float> rowWeights, columnWeights;
    float rowWeightSum = 0, columnWeightSum = 0;
    Edges margin, inset;
    int32_t innerLeft = 0, innerTop = 0, innerRight = 0, innerBottom = 0;
    float width = 1.0f, height = 1.0f;
};

}  // namespace YarleModuleTest
