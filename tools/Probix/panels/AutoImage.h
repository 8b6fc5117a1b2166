#pragma once
// The "Image" page: the selected detector's lines as a grey picture of fixed height, each line
// in the row of its line number, so that a test pattern stands still. Every column is scaled
// on its own from the lowest value it has seen over its largest rise. The pointer shows the
// raw value under it, a double click restarts the scaling, a right click saves the raw picture
// as a 16-bit grey TIFF file (two frames side by side for a dual-energy detector).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/Probix/panels/DisplaySource.h"
#include "tools/Probix/render/D2DRenderer.h"
#include "tools/Probix/render/D3DDevice.h"

class CDC;

class AutoImage : public IDisplaySource {
public:
    static constexpr uint32_t DefaultHeight = 512;

    AutoImage();
    ~AutoImage() override;
    AutoImage(const AutoImage&) = delete;
    AutoImage& operator=(const AutoImage&) = delete;

    std::wstring GetTitle() override { return L"Image"; }
    void Create(CWnd* parent) override;
    void Close() override;
    void Move(const RECT& area) override;
    void Show(bool visible) override;
    void SetPaused(bool paused) override { paused_ = paused; }
    bool IsPaused() override { return paused_; }
    void SetViewModel(ViewModel::IViewModel* model) override { model_ = model; }

    void Paint(CDC* dc);
    void OnSize(uint32_t width, uint32_t height);
    void OnMouseMove(int32_t x, int32_t y);
    // Every column's scaling starts again.
    void ResetScaling();
    // The raw picture as 16-bit grey TIFF; one frame, or for two energy bands the left and the
    // right half as two frames. False when the file cannot be written.
    bool SaveTiff(const std::string& path) const;
    bool HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
    CWnd* ImageWindow() const;

    uint32_t width = 0, height = 0;
    std::vector<uint16_t> lowest, rise;
    std::vector<float> gain;
    std::vector<uint32_t> display;
    std::vector<uint16_t> raw;
    int32_t pointerColumn = -1, pointerRow = 0;
    Render::D3DDevice device;
    Render::D2DRenderer renderer;
    CVNQ::Detector* built = nullptr;

private:
    class Window;
    void Rebuild(CVNQ::Detector* detector);
    void TakeLines(CVNQ::Detector* detector);

    std::unique_ptr<Window> panel_, image_;
    ViewModel::IViewModel* model_ = nullptr;
    bool visible_ = false, paused_ = false;
    uint32_t boundGeneration_ = 0;
    DiodeLine line_;
    unsigned energyBands_ = 1;
};
