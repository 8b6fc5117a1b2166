/*
 * Paints the selected detector's lines as a live picture. A 16 ms timer only invalidates the inner
 * window; its paint handler then takes the waiting lines from the model, writes them into the raw
 * and display buffers and draws the latter through the renderer. Lines are therefore taken only
 * while the page is visible and being painted. Buffers and scaling belong to one detector,
 * remembered in built, and are laid out anew when a different connected detector is painted.
 * Saving reads the raw buffer alone, so the scaling on screen has no effect on the file.
 */
#include "tools/Probix/panels/AutoImage.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdlib>

#include "platform/text/Text.h"
#include "platform/ui/CommonDialogs.h"
#include "platform/ui/Dc.h"
#include "platform/ui/Wnd.h"
#include "tools/Probix/access/Detector.h"
#include "tools/Probix/render/PanelFrame.h"
#include "tools/Probix/panels/Graph.h"

namespace {
constexpr uintptr_t TimerImageFrame = 101;
constexpr UINT IdImagePanel = 101, IdImageWindow = 902;
}  // namespace

class AutoImage::Window : public CWnd {
public:
    // A null owner makes a plain window: the outer panel is one, and only the inner image window
    // passes its messages on.
    explicit Window(AutoImage* owner) : panel(owner) {}
    AutoImage* panel;

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        // True from HandleMessage ends the message here with result 0; false lets CWnd process it
        // as well, which size and mouse-move messages rely on.
        if (panel && panel->HandleMessage(message, wParam, lParam)) return 0;
        return CWnd::WindowProc(message, wParam, lParam);
    }
    void OnPaint() override {
        // Constructed even without an owner, because beginning the paint validates the update
        // region; otherwise Windows would keep sending WM_PAINT.
        CPaintDC dc(this);
        if (panel) panel->Paint(&dc);
    }
    // Reporting the background as erased avoids a flash before each frame, since Paint covers the
    // whole target.
    BOOL OnEraseBkgnd(CDC*) override { return panel ? 1 : CWnd::OnEraseBkgnd(nullptr); }
};

AutoImage::AutoImage() = default;

AutoImage::~AutoImage() {
    Close();
    renderer.ReleaseResources();
}

CWnd* AutoImage::ImageWindow() const { return image_ && image_->GetSafeHwnd() ? image_.get() : nullptr; }

void AutoImage::Create(CWnd* parent) {
    panel_ = std::make_unique<Window>(nullptr);
    // The panel's scroll bar below the image has no function here.
    if (!panel_->CreateEx(0, L"AutoImage", WS_CHILD | WS_VISIBLE | WS_HSCROLL, CRect(0, 0, 32, 32), parent,
                          IdImagePanel)) {
        panel_.reset();
        return;
    }
    image_ = std::make_unique<Window>(this);
    image_->CreateEx(0, L"AutoImageImage", WS_CHILD | WS_VISIBLE, CRect(0, 0, 32, 32), panel_.get(), IdImageWindow);
    device.format = Render::FormatB8G8R8A8;
    // If either step fails the page stays alive without a drawing target: the timer below still
    // runs and Paint still takes lines.
    if (device.Create(image_.get()) && renderer.AttachDevice(device)) {
        boundGeneration_ = device.Generation();
        renderer.fonts->Add(L"Default", 14);
        renderer.fonts->Add(L"CategoryText", 12);
        renderer.fonts->Add(L"AxisText", 10);
        renderer.fonts->Add(L"LargeText", 40);
        renderer.brushes->aliases[L"Background"] = L"Black";
        renderer.brushes->aliases[L"DebugText"] = L"Cyan";
        renderer.brushes->aliases[L"ErrorText"] = L"Red";
    }
    image_->SetTimer(TimerImageFrame, 16);
}

// The child goes before its parent, since destroying the parent window would destroy the child's
// window too. Calling this twice, or before Create, does nothing, which the destructor needs.
void AutoImage::Close() {
    if (image_ && image_->GetSafeHwnd()) {
        image_->KillTimer(TimerImageFrame);
        image_->DestroyWindow();
    }
    image_.reset();
    if (panel_ && panel_->GetSafeHwnd()) panel_->DestroyWindow();
    panel_.reset();
}

void AutoImage::Move(const RECT& r) {
    if (!panel_) return;
    panel_->MoveWindow(r, 1);
    RECT client{};
    panel_->GetClientRect(&client);  // above the scroll bar
    if (image_) image_->MoveWindow(client, 1);
}

void AutoImage::Show(bool shown) {
    visible_ = shown;
    if (panel_) panel_->ShowWindow(shown ? SW_SHOW : SW_HIDE);
}

void AutoImage::OnSize(uint32_t w, uint32_t h) {
    Render::ResizeTarget(device, renderer, w, h);
}

void AutoImage::OnMouseMove(int32_t x, int32_t y) {
    if (!renderer.HasContext() || renderer.TargetWidth() <= 0 || renderer.TargetHeight() <= 0) return;
    // Scales the window position to picture cells: with a target 800 wide and 1024 columns, x =
    // 400 gives column 512. The guard above keeps the division away from zero.
    pointerColumn = int32_t(float(x) / renderer.TargetWidth() * float(width));
    pointerRow = int32_t(float(y) / renderer.TargetHeight() * float(height));
}

void AutoImage::ResetScaling() {
    // Starting at the top of the range lets the next value of a column become its lowest, whatever
    // it is.
    std::fill(lowest.begin(), lowest.end(), uint16_t(0xFFFF));
    std::fill(rise.begin(), rise.end(), uint16_t(0));
    std::fill(gain.begin(), gain.end(), 1.0f);
}

void AutoImage::Rebuild(CVNQ::Detector* d) {
    built = d;
    const size_t refs = size_t(d->Info.NumberOfModules) * d->Info.RefDiodesPerModule;
    // Reference diodes are left out of the picture: 1088 diodes with 4 modules of 16 references
    // give 1024 columns. The comparison keeps the subtraction from wrapping below zero.
    width = d->Info.TotalDiodes > refs ? uint32_t(d->Info.TotalDiodes - refs) : 0;
    height = 0;
    if (d->Properties) {
        // Text that is not a number reads as 0 and so ends up at the default height.
        const auto it = d->Properties->Properties.find("TestModeHeight");
        if (it != d->Properties->Properties.end()) height = uint32_t(std::strtoul(it->second.c_str(), nullptr, 10));
    }
    // A height beyond a line number's range would leave rows that no line reaches.
    if (height == 0 || height > 65536) height = DefaultHeight;
    energyBands_ = d->Info.EnergyBands;
    lowest.assign(width, 0xFFFF);
    rise.assign(width, 0);
    gain.assign(width, 1.0f);
    display.resize(size_t(width) * height);
    raw.resize(size_t(width) * height);
}

void AutoImage::TakeLines(CVNQ::Detector* d) {
    if (d != built) Rebuild(d);
    const size_t refs = size_t(d->Info.NumberOfModules) * d->Info.RefDiodesPerModule;
    model_->TakeLines(d, this, line_, [&](const DiodeLine& line) {
        // Lines are still taken from the model during a pause, but they leave picture and scaling
        // untouched.
        if (paused_) return;
        const size_t row = size_t(line.number % height) * width;
        // A line shorter than expected fills only its own columns; the rest of the row keeps older
        // values.
        for (size_t c = 0; c < width && refs + c < line.diodes.size(); ++c) {
            const uint16_t v = line.diodes[refs + c];
            raw[row + c] = v;
            bool changed = false;
            // The lowest value must be updated before the rise is taken, so that the subtraction
            // cannot go negative.
            if (v < lowest[c]) lowest[c] = v, changed = true;
            const uint16_t up = uint16_t(v - lowest[c]);
            if (up > rise[c]) rise[c] = up, changed = true;
            // A column with lowest 1000 and largest value 1510 has rise 510 and gain 0.5, so 1255
            // becomes grey 127. While the rise is 0 the gain stays as it is and the column is
            // black. Rows already drawn keep the grey they were given.
            if (changed && rise[c] > 0) gain[c] = 255.0f / float(rise[c]);
            const uint32_t grey = uint32_t(float(up) * gain[c]) & 0xFF;
            display[row + c] = grey * 0x010101u;
        }
    });
}

void AutoImage::Paint(CDC* dc) {
    if (!visible_ || !model_) return;
    CVNQ::Detector* d = model_->GetSelectedDetector();
    if (!d) return;
    const bool connected = d->IsConnected();
    if (connected) TakeLines(d);
    // Without a drawing target the panel takes lines and draws nothing.
    if (!renderer.HasContext()) return;
    uint32_t clientWidth = 0, clientHeight = 0;
    if (Render::FollowDevice(device, renderer, boundGeneration_, image_.get(), clientWidth, clientHeight))
        OnSize(clientWidth, clientHeight);
    if (!renderer.BeginDraw()) return;
    const Render::RectF target{0, 0, renderer.TargetWidth(), renderer.TargetHeight()};
    renderer.Clear({0, 0, 0, 1});
    // A newly selected detector that is not connected has not been laid out yet, so the previous
    // detector's picture is not shown for it.
    if (built == d) renderer.DrawBitmap(display.data(), width, height, target);
    // Being connected means TakeLines has run for this detector, so the buffers match width and
    // height and the index below is in range.
    if (connected && pointerColumn >= 0 && pointerColumn < int32_t(width) && pointerRow >= 0 &&
        pointerRow < int32_t(height)) {
        const size_t at = size_t(pointerRow) * width + size_t(pointerColumn);
        renderer.DrawFormattedText(L"InfoText", {4, 4, target.right, target.bottom}, 0, 0,
                                   renderer.brushes->GetBrush(L"Red"), L"(%d,%d) = %u [%u]", pointerColumn, pointerRow,
                                   unsigned(raw[at]), unsigned(display[at] & 0xFF));
    }
    if (!connected)
        renderer.DrawString(L"LargeText", target, 2, 2, renderer.brushes->GetBrush(L"ErrorText"),
                            L"DETECTOR NOT CONNECTED");
    renderer.EndDraw();
    Render::PresentFrame(device, renderer, dc);
}

bool AutoImage::SaveTiff(const std::string& path) const {
    if (width == 0 || height == 0) return false;
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    if (!tiff) return false;
    const bool dual = energyBands_ == 2;
    // For two bands, 1024 columns become two frames of 512; with an odd width the last column is
    // left out.
    const uint32_t frameWidth = dual ? width / 2 : width;
    bool ok = frameWidth > 0;
    for (uint32_t frame = 0; ok && frame < (dual ? 2u : 1u); ++frame) {
        // The tags are set for every frame, because TIFFWriteDirectory closes the current
        // directory and begins a new one.
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, frameWidth);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 16);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
        TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFSetField(tiff, TIFFTAG_XRESOLUTION, 96.0f);
        TIFFSetField(tiff, TIFFTAG_YRESOLUTION, 96.0f);
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 1u);
        if (dual) {
            TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
            TIFFSetField(tiff, TIFFTAG_PAGENUMBER, uint16_t(frame), uint16_t(2));
        }
        // A scratch row is needed because TIFFWriteScanline takes a non-const buffer, while this
        // method may not alter the raw picture.
        std::vector<uint16_t> row(frameWidth);
        for (uint32_t y = 0; ok && y < height; ++y) {
            // Frame 1 of a 1024-column picture starts 512 values into each row.
            const uint16_t* from = raw.data() + size_t(y) * width + size_t(frame) * frameWidth;
            std::copy(from, from + frameWidth, row.begin());
            ok = TIFFWriteScanline(tiff, row.data(), y, 0) == 1;
        }
        ok = ok && TIFFWriteDirectory(tiff) == 1;
    }
    TIFFClose(tiff);
    return ok;
}

bool AutoImage::HandleMessage(UINT message, WPARAM, LPARAM lParam) {
    switch (message) {
    case WM_SIZE: OnSize(LOWORD(lParam), HIWORD(lParam)); return false;
    case WM_TIMER:
    case DisplayChangeMessage:
        // No drawing here: invalidating lets several requests merge into one paint.
        if (image_) image_->Invalidate(0);
        return true;
    case WM_MOUSEMOVE: OnMouseMove(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)); return false;
    case WM_LBUTTONDBLCLK: ResetScaling(); return true;
    case WM_RBUTTONUP: {
        CFileDialog dialog(0, L"TIF", L"", OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST, L"TIF Files (*.TIF)|*.TIF||",
                           ImageWindow());
        dialog.SetTitle(L"Save Image");
        if (dialog.DoModal() == IDOK) SaveTiff(plat::WideToUtf8(dialog.GetPathName()));
        return true;
    }
    default: return false;
    }
}
