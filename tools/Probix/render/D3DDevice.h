#pragma once
// A drawing panel's device: the back buffer of its window (B8G8R8A8, the client area's size),
// rebuilt on resize, and the swap chain that shows a finished frame in the window. A lost
// device is written to a file on the desktop and made again; other failures are fatal.
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CWnd;
class CDC;

namespace Render {

inline constexpr uint32_t FormatB8G8R8A8 = 87;
inline constexpr int32_t ErrorDeviceRemoved = int32_t(0x887A0005);
inline constexpr int32_t ErrorDeviceReset = int32_t(0x887A0007);
inline constexpr uint32_t DxErrorCode = 0xE852DD58;

struct BackBuffer;

// Where frames go. The program's shows them in the window; a test form may report loss.
class SwapChain {
public:
    virtual ~SwapChain() = default;
    virtual int32_t ResizeBuffers(uint32_t width, uint32_t height) = 0;
    // Shows the frame; `dc` is the window's paint context (null outside a paint).
    virtual int32_t Present(CDC* dc, const BackBuffer& frame) = 0;
    virtual uint32_t DeviceRemovedReason() = 0;
};
using SwapChainFactory = std::function<std::unique_ptr<SwapChain>(CWnd* window)>;

class D3DDevice {
public:
    D3DDevice();
    ~D3DDevice();
    D3DDevice(const D3DDevice&) = delete;
    D3DDevice& operator=(const D3DDevice&) = delete;

    // (Re)makes everything for the window; false when it cannot.
    bool Create(CWnd* target);
    void Resize(uint32_t width, uint32_t height);
    // Safe when nothing exists.
    void ReleaseResources();
    // Writes the device-removed file on the desktop and makes the device again.
    bool HandleDeviceLost();
    // The frame to the window (a paint's context): 0, or the swap chain's failure.
    int32_t Present(CDC* dc);
    std::vector<std::wstring> GetAdapterInfo() const;

    bool Exists() const { return swapChain_ != nullptr; }
    BackBuffer* Buffer() const { return buffer_.get(); }
    // The device is made again after a loss: a renderer bound to the old one binds again.
    uint32_t Generation() const { return generation_; }

    CWnd* window = nullptr;
    uint32_t format = FormatB8G8R8A8;
    float refreshRate = 60.0f;

    // What Create makes its swap chain with (tests put their own form here).
    static SwapChainFactory& Factory();

private:
    std::unique_ptr<SwapChain> swapChain_;
    std::unique_ptr<BackBuffer> buffer_;
    uint32_t generation_ = 0;
};

// "PROBIX_%02d%02d%04d_%02d%02d%02d.txt" and its one line, of the local time.
std::string DeviceLostFileName(const std::tm& local);
std::string DeviceLostLine(const std::tm& local, uint32_t reason);

// Nothing for a success code (0 or above); a failure is the fatal "DX ERROR" with the code.
void ThrowIfFailed(int32_t result);
// The program names the failure in its crash report; the process then ends.
using FatalResultHandler = void (*)(uint32_t code, int32_t result);
void SetFatalResultHandler(FatalResultHandler handler);

}  // namespace Render
