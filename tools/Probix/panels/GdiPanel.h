#pragma once
// A page that draws with the platform's device contexts into a window of its own, repainted
// on a window timer (the scrolling image and the surface).
#include <cstdint>
#include <memory>
#include <string>

#include "tools/Probix/panels/DisplaySource.h"

class CDC;

class GdiPanel : public IDisplaySource {
public:
    GdiPanel(std::wstring windowName, UINT refreshMs);
    // Holders call Close in their own destructors, before their fields go.
    ~GdiPanel() override;

    void Create(CWnd* parent) override;
    void Close() override;
    void Move(const RECT& area) override;
    void Show(bool visible) override;
    void SetPaused(bool paused) override { this->paused = paused; }
    bool IsPaused() override { return paused; }
    void SetViewModel(ViewModel::IViewModel* model) override { viewModel = model; }

    virtual void Paint(CDC* dc) = 0;
    // The window's client size, on every move and resize.
    virtual void OnResize(int32_t width, int32_t height) = 0;
    // A message the panel takes itself; false passes it on.
    virtual bool OnMessage(UINT, WPARAM, LPARAM) { return false; }
    CWnd* Window() const;

    bool visible = false, paused = false;
    ViewModel::IViewModel* viewModel = nullptr;

private:
    class PanelWindow;
    std::wstring windowName_;
    UINT refreshMs_;
    std::unique_ptr<PanelWindow> window_;
};
