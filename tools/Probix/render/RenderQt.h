#pragma once
// Toolkit view of the render layer, for its own sources and tests.
#include <QImage>

namespace Render {
struct BackBuffer {
    QImage image;
};
}  // namespace Render
