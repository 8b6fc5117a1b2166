/*
 * Keeps a renderer's target in step with the device's buffer around a frame. FollowDevice rebinds
 * when the generation has moved and reports a size mismatch, which ResizeTarget settles;
 * PresentFrame answers a loss by remaking the device, whose new generation the next FollowDevice
 * notices.
 */
#include "tools/Probix/render/PanelFrame.h"

#include <algorithm>

#include "platform/ui/Wnd.h"
#include "tools/Probix/render/D2DRenderer.h"
#include "tools/Probix/render/D3DDevice.h"

namespace Render {

void ResizeTarget(D3DDevice& device, D2DRenderer& renderer, uint32_t width, uint32_t height) {
    if (!renderer.HasContext()) return;
    // The target has to let go of the buffer before Resize replaces its image.
    renderer.ClearTarget();
    device.Resize(std::max(width, 1u), std::max(height, 1u));
    renderer.CreateTargetBitmap(device);
}

bool FollowDevice(D3DDevice& device, D2DRenderer& renderer, uint32_t& boundGeneration, CWnd* window,
                  uint32_t& width, uint32_t& height) {
    if (device.Generation() != boundGeneration) {
        // Rebinding comes first so that the size compared below is the new target's.
        renderer.CreateTargetBitmap(device);
        boundGeneration = device.Generation();
    }
    if (!window) return false;
    RECT client{};
    window->GetClientRect(&client);
    width = uint32_t(std::max(int(client.right), 1));
    height = uint32_t(std::max(int(client.bottom), 1));
    return int(renderer.TargetWidth()) != client.right || int(renderer.TargetHeight()) != client.bottom;
}

void PresentFrame(D3DDevice& device, D2DRenderer& renderer, CDC* dc) {
    const int32_t result = device.Present(dc);
    if (result == ErrorDeviceRemoved || result == ErrorDeviceReset) {
        renderer.ClearTarget();  // off the old buffer before the device makes a new one
        device.HandleDeviceLost();
    } else {
        ThrowIfFailed(result);
    }
}

}  // namespace Render
