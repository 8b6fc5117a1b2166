/*
 * Couples a window with a swap chain and an in-memory image that frames are drawn into. Create
 * drops what exists, asks the factory for a swap chain and sizes the image through Resize; Present
 * hands that image to the swap chain. A removed or reset result during Resize leads to
 * HandleDeviceLost, which logs the reason and runs Create again, and a new swap chain raises the
 * generation that renderers compare.
 */
#include "tools/Probix/render/D3DDevice.h"

#include <QPainter>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <algorithm>

#include "platform/host/Host.h"
#include "platform/ui/DcQt.h"
#include "platform/ui/Wnd.h"
#include "tools/Probix/render/RenderQt.h"
#include "tools/Probix/utils/AppUtils.h"

namespace Render {

namespace {

// The window's own: a frame is drawn over the paint's context.
class WindowSwapChain : public SwapChain {
public:
    int32_t ResizeBuffers(uint32_t, uint32_t) override { return 0; }
    int32_t Present(CDC* dc, const BackBuffer& frame) override {
        // Without a paint context there is nothing to draw on, so the frame is skipped and counts
        // as success.
        if (!dc) return 0;
        if (QPainter* p = ui::PainterOf(*dc)) p->drawImage(0, 0, frame.image);
        return 0;
    }
    uint32_t DeviceRemovedReason() override { return 0; }
};

std::atomic<FatalResultHandler> fatalHandler{nullptr};

}  // namespace

// Returns the static by reference, so assigning to it changes what later Create calls use; swap
// chains already made stay as they are.
SwapChainFactory& D3DDevice::Factory() {
    static SwapChainFactory factory = [](CWnd*) { return std::make_unique<WindowSwapChain>(); };
    return factory;
}

D3DDevice::D3DDevice() = default;

D3DDevice::~D3DDevice() { ReleaseResources(); }

bool D3DDevice::Create(CWnd* target) {
    window = target;
    ReleaseResources();
    if (!window || !window->GetSafeHwnd()) return false;
    RECT r{};
    window->GetClientRect(&r);
    refreshRate = 60.0f;
    swapChain_ = Factory()(window);
    if (!swapChain_) return false;
    buffer_ = std::make_unique<BackBuffer>();
    ++generation_;
    Resize(uint32_t(std::max(int(r.right - r.left), 0)), uint32_t(std::max(int(r.bottom - r.top), 0)));
    // Resize may have met a loss and run a nested Create through HandleDeviceLost, so the member
    // is checked again.
    return swapChain_ != nullptr;
}

// Does nothing without a swap chain. A new image is made only when the size differs and does not
// carry over the old picture; a zero side becomes 1, so 0 x 300 gives 1 x 300.
void D3DDevice::Resize(uint32_t width, uint32_t height) {
    if (!swapChain_) return;
    const int32_t result = swapChain_->ResizeBuffers(width, height);
    if (result == ErrorDeviceRemoved || result == ErrorDeviceReset) {
        // Create sizes the new buffer from the client area itself, so the requested width and
        // height are dropped here.
        HandleDeviceLost();
        return;
    }
    ThrowIfFailed(result);
    // B8G8R8A8 in memory is the toolkit's 32-bit ARGB on a little-endian machine.
    if (uint32_t(buffer_->image.width()) != width || uint32_t(buffer_->image.height()) != height)
        buffer_->image = QImage(int(std::max(width, 1u)), int(std::max(height, 1u)), QImage::Format_RGB32);
}

void D3DDevice::ReleaseResources() {
    buffer_.reset();
    swapChain_.reset();
}

bool D3DDevice::HandleDeviceLost() {
    // Read first, because Create below releases the swap chain that knows the reason.
    const uint32_t reason = swapChain_ ? swapChain_->DeviceRemovedReason() : 0;
    const std::string desktop = Utils::DesktopFolder();
    if (!desktop.empty()) {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        if (FILE* f = std::fopen((desktop + "/" + DeviceLostFileName(local)).c_str(), "w")) {
            const std::string line = DeviceLostLine(local, reason);
            std::fputs(line.c_str(), f);
            std::fclose(f);
        }
    }
    return Create(window);
}

int32_t D3DDevice::Present(CDC* dc) {
    if (!swapChain_ || !buffer_) return 0;
    return swapChain_->Present(dc, *buffer_);
}

std::vector<std::wstring> D3DDevice::GetAdapterInfo() const {
    // The frames are drawn in main memory by the toolkit's raster engine.
    const uint64_t system = plat::PhysicalMemoryBytes();
    wchar_t line[1024];
    std::vector<std::wstring> lines;
    std::swprintf(line, 1024, L"%ls [0x%04x:0x%04x]", L"Raster", 0u, 0u);
    lines.emplace_back(line);
    std::swprintf(line, 1024, L"Video Memory: %dMB", 0);
    lines.emplace_back(line);
    std::swprintf(line, 1024, L"System Memory: %dMB", int(system >> 20));
    lines.emplace_back(line);
    std::swprintf(line, 1024, L"Shared Memory: %dMB", 0);
    lines.emplace_back(line);
    return lines;
}

// The tm fields count months from 0 and years from 1900, so tm_mon 2 and tm_year 100 print as 03
// and 2000.
std::string DeviceLostFileName(const std::tm& t) {
    char name[64];
    std::snprintf(name, sizeof name, "PROBIX_%02d%02d%04d_%02d%02d%02d.txt", t.tm_mday, t.tm_mon + 1,
                  t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
    return name;
}

std::string DeviceLostLine(const std::tm& t, uint32_t reason) {
    char line[96];
    std::snprintf(line, sizeof line, "%02d/%02d/%04d %02d:%02d:%02d GetDeviceRemovedReason=0x%08x\n", t.tm_mday,
                  t.tm_mon + 1, t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec, reason);
    return line;
}

void ThrowIfFailed(int32_t result) {
    if (result >= 0) return;
    // The handler may return; abort still ends the process.
    if (FatalResultHandler h = fatalHandler.load()) h(DxErrorCode, result);
    std::abort();
}

void SetFatalResultHandler(FatalResultHandler handler) { fatalHandler.store(handler); }

}  // namespace Render
