/*
 * Turns the selected detector's pending lines into grey pixel rows and stretches them onto the
 * window. Paint calls Render, which fits the bitmap to detector and window, takes the lines,
 * scrolls the rows up and sends each line through Calibrate and, if it will be visible, WriteRow.
 * StartCalibration only arms a run; it advances as Render takes lines, so it stands still while
 * the page is hidden or paused. Offsets have to be taken before gains, and MapRow uses the two
 * tables only once both are filled.
 */
#include "tools/Probix/panels/ScrollingImage.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/simd/Simd.h"
#include "platform/text/Text.h"
#include "platform/ui/CommonDialogs.h"
#include "platform/ui/Dc.h"
#include "platform/ui/Menu.h"
#include "platform/ui/Wnd.h"
#include "tools/Probix/access/Detector.h"
#include "tools/Probix/utils/AppUtils.h"
#include "tools/Probix/utils/WriteLog.h"

namespace {
// Each fills the row of the line that completed a calibration; 0 is kept to mean no marker.
constexpr uint32_t OffsetsMarker = 0x0000FFFF, GainsMarker = 0x0000FF00;  // cyan, green (0x00RRGGBB)

// The reference values come first in each line, so this count is also the index of image column 0.
size_t ReferenceValues(const CVNQ::Detector& d) {
    return size_t(d.Info.RefDiodesPerModule) * d.Info.NumberOfModules;
}
}  // namespace

ScrollingImage::ScrollingImage() : GdiPanel(L"ScrollingImage", 33) {}

ScrollingImage::~ScrollingImage() { Close(); }

// Only notes the size. A new height makes the next Render rebuild the bitmap, while a new width
// changes just the stretching in Paint.
void ScrollingImage::OnResize(int32_t width, int32_t height) {
    clientWidth = width;
    clientHeight = height;
}

bool ScrollingImage::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_MOUSEMOVE:
        mouseX = short(LOWORD(lParam));
        mouseY = short(HIWORD(lParam));
        if (!pixels.empty() && clientWidth > 0 && clientHeight > 0) {
            // From window to bitmap cell: x = 200 in a window 800 wide over 1600 columns is column
            // 400. Paint clamps the result.
            hoverColumn = int32_t(float(mouseX) / float(clientWidth) * float(bitmapWidth));
            hoverRow = int32_t(float(mouseY) / float(clientHeight) * float(bitmapHeight));
        }
        return true;
    case WM_RBUTTONUP:
        if (CWnd* w = Window()) {
            CMenu menu;
            menu.CreatePopupMenu();
            menu.AppendMenu(MF_STRING, CmdOffsets, L"Offsets");
            menu.AppendMenu(MF_STRING, CmdGains, L"Gains");
            menu.AppendMenu(MF_STRING, CmdSaveImage, L"Save Image...");
            POINT p{short(LOWORD(lParam)), short(HIWORD(lParam))};
            w->ClientToScreen(&p);
            menu.TrackPopupMenu(TPM_LEFTALIGN, p.x, p.y, w);
        }
        return true;
    case WM_COMMAND: Command(LOWORD(wParam)); return true;
    default: return false;
    }
}

// Runs one sample through MapRow with one-element slices of the tables, so the result matches the
// pixel a whole row would get.
uint8_t ScrollingImage::Grey(size_t j, uint16_t v) const {
    uint32_t pixel = 0;
    // A column the tables do not reach (a wider detector than they were taken on) shows raw.
    if (j < offsets.size() && j < gains.size())
        MapRow(&v, 1, std::span<const uint16_t>(offsets).subspan(j, 1), std::span<const float>(gains).subspan(j, 1),
               &pixel);
    else
        MapRow(&v, 1, {}, {}, &pixel);
    return uint8_t(pixel & 0xFF);
}

bool ScrollingImage::StartCalibration(int mode) {
    if (calibrationMode != 0) return false;
    // Gains are measured against the offsets, so a table of another width is refused; max keeps a
    // negative width from turning into a huge size.
    if (mode == 2 && (offsets.empty() || offsets.size() != size_t(std::max(imageWidth, 0)))) return false;
    calibrationMode = mode;
    linesAccumulated = 0;
    linesToAverage = LinesToAverage;
    // Cleared at the start and not at the end of a run, because WriteCalibration reads the
    // averages from it afterwards.
    accumulator.assign(size_t(std::max(imageWidth, 0)), 0.0f);
    return true;
}

void ScrollingImage::Calibrate(const DiodeLine& line, size_t R, uint32_t& marker) {
    if (calibrationMode == 0) return;
    // The test guards the unsigned subtraction: a line no longer than R gives 0 columns instead of
    // a wrapped count.
    const size_t columns = std::min(accumulator.size(), line.diodes.size() > R ? line.diodes.size() - R : 0);
    for (size_t j = 0; j < columns; ++j) accumulator[j] += float(line.diodes[R + j]);
    if (++linesAccumulated < linesToAverage) return;
    // From here on the accumulator holds averages, which both tables and the Signal column are
    // computed from.
    for (float& a : accumulator) a /= float(linesAccumulated);
    if (calibrationMode == 1) {
        offsets.resize(accumulator.size());
        for (size_t j = 0; j < accumulator.size(); ++j) offsets[j] = uint16_t(accumulator[j]);
        marker = OffsetsMarker;
    } else {
        gains.resize(accumulator.size());
        for (size_t j = 0; j < accumulator.size(); ++j) {
            const float difference = accumulator[j] - float(j < offsets.size() ? offsets[j] : 0);
            // Scales the averaged signal to 256: mean 1124 with offset 100 gives 256 / 1024 =
            // 0.25, so a sample of 612 shows as 128. A column with no signal above its offset
            // divides by 0.1 instead of zero.
            gains[j] = 256.0f / (difference > 0 ? difference : 0.1f);
        }
        const std::string folder = calibrationFolder.empty() ? Utils::DocumentsFolder() : calibrationFolder;
        // This overload reports through the error code instead of throwing; a folder that could
        // not be made shows up as a failed write below.
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        if (!WriteCalibration(folder + "/calibration.csv"))
            WriteLog(2, "IMAGE", "Can't write %s/calibration.csv", folder.c_str());
        marker = GainsMarker;
    }
    calibrationMode = 0;
}

bool ScrollingImage::WriteCalibration(const std::string& path) const {
    // Into a file of its own, renamed over the old one once whole: an interrupted write leaves
    // the previous tables.
    const std::string temporary = path + ".tmp";
    FILE* f = std::fopen(temporary.c_str(), "wb");
    if (!f) return false;
    // Text mode as the tool writes its files: CR LF. The date is part of the format.
    bool good = std::fprintf(f, "Diode,Offset,Gain,Signal,%zd,10/08/2020 13:37:33\r\n", gains.size()) > 0;
    for (size_t j = 0; j < gains.size() && good; ++j) {
        const int offset = j < offsets.size() ? offsets[j] : 0;
        const int signal = j < accumulator.size() ? int(accumulator[j] - float(offset)) : 0;
        good = std::fprintf(f, "%zd,%d,%f,%d\r\n", j, offset, double(gains[j]), signal) > 0;
    }
    // The earlier result comes last so that the flush and the close run even after a failed write,
    // and their own errors count too.
    good = std::fflush(f) == 0 && good;
    good = std::fclose(f) == 0 && good;
    if (good && std::rename(temporary.c_str(), path.c_str()) == 0) return true;
    std::remove(temporary.c_str());
    return false;
}

void ScrollingImage::WriteRow(int row, const DiodeLine& line, size_t R, uint32_t marker) {
    uint32_t* out = pixels.data() + size_t(row) * size_t(bitmapWidth);
    if (marker) {
        std::fill(out, out + bitmapWidth, marker);
        return;
    }
    const size_t samples = line.diodes.size() > R ? line.diodes.size() - R : 0;
    // With nothing to show, the row keeps what the scroll left in it.
    if (samples == 0) return;
    MapRow(line.diodes.data() + R, std::min(size_t(bitmapWidth), samples), offsets, gains, out);
}

namespace {
// The row's hot loop, kept plain so that the compiler turns it into vector code: once for the
// baseline processor and once with 256-bit vectors, taken where the processor has them.
// The spare byte is 0 in every pixel of the bitmap (markers included), so it is written as 0.
__attribute__((always_inline)) inline void MapColumns(const uint16_t* __restrict in, size_t n,
                                                      const uint16_t* __restrict offset,
                                                      const float* __restrict gain, uint32_t* __restrict out) {
    for (size_t j = 0; j < n; ++j) {
        // A gain is at most 2560 (256 / 0.1); clamping before the truncation gives what
        // truncating first would.
        float g = float(int32_t(in[j]) - int32_t(offset[j])) * gain[j];
        // Sample 90 with offset 100 and gain 0.25 gives -2.5 and becomes 0.
        g = g < 0.0f ? 0.0f : g;
        g = g > 255.0f ? 255.0f : g;
        const uint32_t c = uint32_t(int32_t(g));
        out[j] = c | c << 8 | c << 16;
    }
}

void MapColumnsBaseline(const uint16_t* in, size_t n, const uint16_t* offset, const float* gain, uint32_t* out) {
    MapColumns(in, n, offset, gain, out);
}

#if defined(__x86_64__)
// Eight columns at a time: max(0, g) and min(255, g) as the ordered comparisons above take
// them (a NaN stays), and the level copied into the green and red bytes by a byte shuffle.
__attribute__((target("avx2"))) void MapColumnsWide(const uint16_t* in, size_t n, const uint16_t* offset,
                                                    const float* gain, uint32_t* out) {
    const simd::V256f zero = simd::ZeroFx8(), top = simd::FillFx8(255.0f);
    // Each pixel takes its byte 0 three times and its byte 3, which is 0 because levels end at
    // 255. The pattern is repeated since the shuffle stays within 128-bit halves.
    const simd::V256i spread = simd::Lanes8x32(0, 0, 0, 3, 4, 4, 4, 7, 8, 8, 8, 11, 12, 12, 12, 15,
                                               0, 0, 0, 3, 4, 4, 4, 7, 8, 8, 8, 11, 12, 12, 12, 15);
    size_t j = 0;
    for (; j + 8 <= n; j += 8) {
        // Widened to signed 32 bits first, so that a sample below its offset goes negative instead
        // of wrapping.
        const simd::V256i v = simd::U16ToI32x8(simd::Load128(in + j));
        const simd::V256i o = simd::U16ToI32x8(simd::Load128(offset + j));
        simd::V256f g = simd::Mul(simd::I32ToFx8(simd::SubI32(v, o)), simd::LoadFx8(gain + j));
        g = simd::Min(top, simd::Max(zero, g));
        const simd::V256i c = simd::TruncFToI32x8(g);
        simd::Store(out + j, simd::ShuffleBytes(c, spread));
    }
    MapColumns(in + j, n - j, offset + j, gain + j, out + j);
}

// Asked at the first row, not through function clones: their resolvers run before the
// thread sanitizer's runtime is up.
bool HasWideVectors() {
    static const bool yes = __builtin_cpu_supports("avx2") != 0;
    return yes;
}
#endif
}  // namespace

void ScrollingImage::MapRow(const uint16_t* in, size_t n, std::span<const uint16_t> offsets,
                            std::span<const float> gains, uint32_t* out) {
    // Columns that have both table values: n = 1000 with 900 offsets and 950 gains gives 900.
    // Without either table it is 0, and the mapping loops do not touch the empty spans' pointers.
    const size_t tables = offsets.empty() || gains.empty() ? 0 : std::min({n, offsets.size(), gains.size()});
#if defined(__x86_64__)
    if (HasWideVectors())
        MapColumnsWide(in, tables, offsets.data(), gains.data(), out);
    else
#endif
        MapColumnsBaseline(in, tables, offsets.data(), gains.data(), out);
    for (size_t j = tables; j < n; ++j) {
        const uint32_t g = uint32_t(in[j]) / 43u;
        const uint32_t c = g < 255u ? g : 255u;
        out[j] = c | c << 8 | c << 16;
    }
}

bool ScrollingImage::Render() {
    if (!visible || !viewModel) return false;
    CVNQ::Detector* d = viewModel->GetSelectedDetector();
    if (!d) return false;
    const size_t R = ReferenceValues(*d);
    imageWidth = int32_t(d->Info.TotalDiodes) - int32_t(R);
    if (imageWidth != bitmapWidth || clientHeight != bitmapHeight) {
        // Emptied first, so that a width or height of zero or less leaves no pixels and Render
        // stops below. A changed size starts black.
        pixels.clear();
        bitmapWidth = imageWidth;
        bitmapHeight = clientHeight;
        if (bitmapWidth > 0 && bitmapHeight > 0) pixels.assign(size_t(bitmapWidth) * size_t(bitmapHeight), 0);
    }
    if (pixels.empty()) return false;
    // The lines pending, copied into buffers kept from paint to paint.
    takenCount_ = 0;
    // takenCount_ marks how many buffers are in use; taken_ itself does not shrink, so assign can
    // reuse their storage.
    viewModel->TakeLines(d, this, scratch_, [&](const DiodeLine& line) {
        if (takenCount_ == taken_.size()) taken_.emplace_back();
        DiodeLine& copy = taken_[takenCount_++];
        copy.number = line.number;
        copy.diodes.assign(line.diodes.begin(), line.diodes.end());
    });
    const size_t n = takenCount_;
    // While paused, the lines have been taken and are dropped: they are neither shown nor
    // averaged.
    if (n == 0 || paused) return true;
    const size_t rows = std::min(n, size_t(bitmapHeight));
    const size_t stride = size_t(bitmapWidth);
    // With 400 rows and 3 lines, 397 rows move up and the new ones go to rows 397 to 399. The
    // ranges overlap, hence memmove.
    std::memmove(pixels.data(), pixels.data() + rows * stride, (size_t(bitmapHeight) - rows) * stride * 4);
    int row = bitmapHeight - int(rows);
    for (size_t i = 0; i < n; ++i) {
        uint32_t marker = 0;
        // A running calibration counts every line, even one that will not be shown: 450 lines on
        // 400 rows skip drawing the first 50. Calibrating before drawing lets the completing line
        // carry its marker and the following ones use the new table.
        Calibrate(taken_[i], R, marker);
        if (i >= n - rows) WriteRow(row++, taken_[i], R, marker);
    }
    return true;
}

void ScrollingImage::Paint(CDC* dc) {
    // The result is ignored, since an existing bitmap is still drawn when no detector is selected.
    Render();
    if (!dc || pixels.empty()) return;
    BITMAPINFO info{};
    info.bmiHeader.biSize = 40;
    info.bmiHeader.biWidth = bitmapWidth;
    info.bmiHeader.biHeight = -bitmapHeight;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biSizeImage = uint32_t(bitmapWidth) * uint32_t(bitmapHeight) * 4;
    dc->StretchDIBits(0, 0, clientWidth, clientHeight, 0, 0, bitmapWidth, bitmapHeight, pixels.data(), &info,
                      DIB_RGB_COLORS, SRCCOPY);
    // The bitmap may have shrunk since the last mouse move. It is not empty here, so the bounds
    // are valid.
    hoverColumn = std::clamp(hoverColumn, 0, bitmapWidth - 1);
    hoverRow = std::clamp(hoverRow, 0, bitmapHeight - 1);
    // This is the grey level on show, not the sample; over a cyan marker it reads 255, over a
    // green one 0.
    hoverValue = int32_t(pixels[size_t(hoverRow) * size_t(bitmapWidth) + size_t(hoverColumn)] & 0xFF);
    wchar_t text[64];
    std::swprintf(text, 64, L"%d,%d=%d", hoverColumn, hoverRow, hoverValue);
    dc->SetTextColor(RGB(255, 0, 0));
    dc->SetBkMode(TRANSPARENT);
    const bool rightHalf = hoverColumn > bitmapWidth / 2;
    RECT box = rightHalf ? RECT{0, mouseY + 4, mouseX - 4, clientHeight} : RECT{mouseX + 4, mouseY + 4, clientWidth, clientHeight};
    dc->DrawText(text, &box, rightHalf ? DT_RIGHT : DT_LEFT);
}

bool ScrollingImage::SaveBitmap(const std::string& path) const {
    if (pixels.empty()) return false;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const uint32_t image = uint32_t(bitmapWidth) * uint32_t(bitmapHeight) * 4;
    uint8_t header[54] = {'B', 'M'};
    auto put32 = [&](int at, uint32_t v) {
        for (int i = 0; i < 4; ++i) header[at + i] = uint8_t(v >> (8 * i));
    };
    put32(2, 54 + image);
    put32(10, 54);
    put32(14, 40);
    put32(18, uint32_t(bitmapWidth));
    put32(22, uint32_t(-bitmapHeight));  // top-down rows
    header[26] = 1;
    header[28] = 32;
    put32(34, image);
    put32(38, 3780);  // 96 dpi
    put32(42, 3780);
    bool good = std::fwrite(header, 1, sizeof header, f) == sizeof header;
    // Blue, green, red and a byte that carries nothing: cleared so that no reader takes it as alpha.
    std::vector<uint32_t> row(static_cast<size_t>(bitmapWidth));
    for (int y = 0; y < bitmapHeight && good; ++y) {
        const uint32_t* in = pixels.data() + size_t(y) * size_t(bitmapWidth);
        for (size_t x = 0; x < row.size(); ++x) row[x] = in[x] & 0xFFFFFF;
        good = std::fwrite(row.data(), 4, row.size(), f) == row.size();
    }
    // Closed first, so the file is released after a failed write too.
    return std::fclose(f) == 0 && good;
}

void ScrollingImage::Command(UINT id) {
    CWnd* w = Window();
    switch (id) {
    case CmdOffsets:
        // StartCalibration comes first in the test, so it runs without a window as well; only the
        // message needs one.
        if (!StartCalibration(1) && w) w->MessageBox(L"Wait...", L"Can't take offsets just yet", MB_OK);
        break;
    case CmdGains:
        if (!StartCalibration(2) && w) w->MessageBox(L"Wait...", L"Can't take gains just yet", MB_OK);
        break;
    case CmdSaveImage: {
        CFileDialog dialog(0, L"BMP", L"", OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY,
                           L"BMP Files (*.BMP)|*.BMP||", w);
        dialog.SetTitle(L"Save Image");
        if (dialog.DoModal() == IDOK) SaveBitmap(plat::WideToUtf8(dialog.GetPathName()));
        break;
    }
    default: break;
    }
}
