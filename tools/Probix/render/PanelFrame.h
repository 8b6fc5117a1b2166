#pragma once
// The frame steps of a panel that owns its device and renderer: follow the device after a
// loss and the window's size before drawing, present after it.
#include <cstdint>

class CDC;
class CWnd;

namespace Render {

class D3DDevice;
class D2DRenderer;

// The renderer's target made again at the new size (at least 1 x 1).
void ResizeTarget(D3DDevice& device, D2DRenderer& renderer, uint32_t width, uint32_t height);
// On the device's new buffer after a loss; true when the window's client size differs from
// the target's (the caller resizes).
bool FollowDevice(D3DDevice& device, D2DRenderer& renderer, uint32_t& boundGeneration, CWnd* window,
                  uint32_t& width, uint32_t& height);
// A removed or reset device is made again; any other failure ends in ThrowIfFailed.
void PresentFrame(D3DDevice& device, D2DRenderer& renderer, CDC* dc);

}  // namespace Render
