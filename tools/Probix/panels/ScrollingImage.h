#pragma once
// The "Scrolling Image" page: one grey row per line of the selected detector, newest at the
// bottom, one column per active diode. "Offsets" averages 500 lines into a dark table,
// "Gains" 500 more into a gain table (and writes both to "calibration.csv"); from then on a
// pixel is (sample - offset) x gain. The rows live in the panel's own 32-bit bitmap, which is
// stretched onto the window and can be saved as a BMP file.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "tools/Probix/panels/GdiPanel.h"

class ScrollingImage : public GdiPanel {
public:
    enum Command : UINT { CmdOffsets = 32840, CmdGains = 32844, CmdSaveImage = 32845 };
    static constexpr int LinesToAverage = 500;

    ScrollingImage();
    ~ScrollingImage() override;

    std::wstring GetTitle() override { return L"Scrolling Image"; }
    void OnResize(int32_t width, int32_t height) override;
    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

    // The new rows of one paint into the bitmap; false when there is nothing to show.
    bool Render();
    // Render, then the bitmap stretched onto the window and the hover readout.
    void Paint(CDC* dc) override;
    void Command(UINT id);
    // Mode 1 offsets, 2 gains; false (and nothing changes) while one runs or, for gains,
    // without offsets of the image's width.
    bool StartCalibration(int mode);
    // Both tables with each column's averaged signal; written whole or not at all.
    bool WriteCalibration(const std::string& path) const;
    // The bitmap at its own size; false when the file cannot be written.
    bool SaveBitmap(const std::string& path) const;
    // The grey level of column j's sample.
    uint8_t Grey(size_t j, uint16_t sample) const;
    // Grey pixels of n samples through the tables (raw, v / 43, past their end); the spare
    // byte of each pixel is 0.
    static void MapRow(const uint16_t* samples, size_t n, std::span<const uint16_t> offsets,
                       std::span<const float> gains, uint32_t* pixels);
    // 0x00RRGGBB of a bitmap pixel.
    uint32_t Pixel(int column, int row) const { return pixels[size_t(row) * size_t(bitmapWidth) + size_t(column)] & 0xFFFFFF; }

    int32_t imageWidth = 0;
    int32_t clientWidth = 0, clientHeight = 0;
    int32_t hoverColumn = 0, hoverRow = 0, hoverValue = 0;
    int32_t mouseX = 0, mouseY = 0;
    int32_t bitmapWidth = 0, bitmapHeight = 0;
    std::vector<uint32_t> pixels;  // top-down rows of blue, green, red and a spare byte
    std::vector<uint16_t> offsets;
    std::vector<float> gains, accumulator;
    int32_t calibrationMode = 0, linesAccumulated = 0, linesToAverage = 0;
    // Where "calibration.csv" goes; empty: the tool's documents folder.
    std::string calibrationFolder;

private:
    void Calibrate(const DiodeLine& line, size_t R, uint32_t& marker);
    void WriteRow(int row, const DiodeLine& line, size_t R, uint32_t marker);
    std::vector<DiodeLine> taken_;
    size_t takenCount_ = 0;
    DiodeLine scratch_;
};
