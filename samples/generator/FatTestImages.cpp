#include "samples/generator/FatTestImages.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "imagefile/KQFFile.h"
#include "platform/file/File.h"
#include "samples/generator/MeatImage.h"
#include "samples/generator/SampleImage.h"

namespace {

constexpr int kWidth = 512;  // the fat line's lane
constexpr int kBoundary = 10;  // the lane acquisition's ImageBoundary
constexpr int kObjectThreshold = 2000;

// ---- wedge passes -------------------------------------------------------------------------

// The acrylic wedge's fourteen steps, low-energy values where the beam crosses them: its thin
// and thick halves alternate along the wedge, so that neighbouring steps differ by far more
// than an edge needs.
constexpr int kWedgeSteps = 14;
double StepValue(int k) { return 8000.0 + (k % 2) * 25000.0 + k * 1200.0; }
// Acrylic absorbs the low energy this much more than the high one.
constexpr double kWedgeRatio = 1.3;

// The empty belt, below the calibration's dark limit, with a little noise that repeats every
// other line (so that the files stay small).
uint16_t Belt(int x, int y) { return static_cast<uint16_t>(1200 + (x * 7 + (y % 2) * 13) % 64); }

// One pass of the wedge across the whole detector: empty belt, the steps in the order the
// wedge enters (reversed on every second pass, as it is fed back), empty belt.
bool WriteWedgePass(const std::wstring& path, int pass) {
    const int linesPerStep = 16 + pass;
    const int margin = 20;
    const int height = 2 * margin + kWedgeSteps * linesPerStep;
    KQFFile file;
    if (file.Create(kWidth, height, L"Tessaro Fat Analysis Line", L"Material Calibration Wedge",
                    nullptr, L"Calibration wedge pass", true, true, false, nullptr, nullptr, 0, 0,
                    0, 0, false, false) != 0)
        return false;
    uint16_t* low = file.GetLayer(KQF_LAYER1, 0);
    uint16_t* high = file.GetLayer(KQF_LAYER2, 0);
    if (!low || !high) return false;
    for (int y = 0; y < height; ++y) {
        const int line = y - margin;
        const bool wedge = line >= 0 && line < kWedgeSteps * linesPerStep;
        int step = wedge ? line / linesPerStep : 0;
        if (pass % 2) step = kWedgeSteps - 1 - step;
        for (int x = 0; x < kWidth; ++x) {
            const size_t at = size_t(y) * kWidth + size_t(x);
            if (!wedge) {
                low[at] = Belt(x, y);
                high[at] = static_cast<uint16_t>(Belt(x, y) * 3 / 4);
                continue;
            }
            // Every pixel answers a little differently; a little noise on every line.
            const double gain = 1.0 + 0.01 * std::sin(x * 0.05);
            const double a = -std::log(1.0 - StepValue(step) / 65535.0) * gain;
            const int noise = (x * 7 + (y % 2) * 5) % 16 - 8;
            low[at] = static_cast<uint16_t>(FromAbsorbance(a) + noise);
            high[at] = static_cast<uint16_t>(FromAbsorbance(a / kWedgeRatio) + noise);
        }
    }
    return SaveSampleImage(file, path);
}

// ---- setup test images ----------------------------------------------------------------------

struct TestBlock {
    double lean;
    double absorbance;
    int firstColumn, endColumn, lines;
};

// One object image as the lane's acquisition cuts it from the belt: the lines in which the
// object reaches the object threshold, belt and all, between cleared boundary lines; the
// columns the object covers and the boundary beside them.
bool WriteObjectImage(const std::wstring& path, const TestBlock& b, int seed) {
    const int height = b.lines + 2 * kBoundary;
    std::vector<uint16_t> low(size_t(kWidth) * height), high(low.size());
    DrawMeatImage(low.data(), high.data(), kWidth, height,
                  {{b.lean, b.absorbance, b.firstColumn, b.endColumn, kBoundary,
                    kBoundary + b.lines}},
                  seed);
    int first = kWidth, last = -1;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < kWidth; ++x) {
            uint16_t& l = low[size_t(y) * kWidth + size_t(x)];
            uint16_t& h = high[size_t(y) * kWidth + size_t(x)];
            if (y < kBoundary || y >= kBoundary + b.lines) {
                l = h = 0;
            } else if (l >= kObjectThreshold) {
                first = std::min(first, x);
                last = std::max(last, x);
            }
        }
    if (last < first) return false;
    first = std::max(0, first - kBoundary);
    last = std::min(kWidth - 1, last + kBoundary);
    const int width = last - first + 1;
    KQFFile file;
    if (file.Create(width, height, L"Tessaro Fat Analysis Line", L"Beef Trimmings", nullptr,
                    L"Validation Image", true, true, true, nullptr, nullptr, first, 0, 0, 0, true,
                    false) != 0)
        return false;
    uint16_t* fileLow = file.GetLayer(KQF_LAYER1, 0);
    uint16_t* fileHigh = file.GetLayer(KQF_LAYER2, 0);
    if (!fileLow || !fileHigh) return false;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            fileLow[size_t(y) * width + size_t(x)] = low[size_t(y) * kWidth + size_t(first + x)];
            fileHigh[size_t(y) * width + size_t(x)] = high[size_t(y) * kWidth + size_t(first + x)];
        }
    return SaveSampleImage(file, path);
}

// Blocks of a known lean share: good ones inside the setup's 70 to 90 CL, bad ones outside.
const TestBlock kGood[] = {
        {0.72, 0.75, 200, 330, 70},
        {0.80, 0.70, 195, 335, 66},
        {0.88, 0.78, 205, 325, 72},
        {0.76, 0.85, 190, 320, 68},
        // Just inside the lower limit, but thick: the harder beam makes it measure leaner, so
        // the setup rejects it.
        {0.702, 1.0, 200, 330, 70},
};
const TestBlock kBad[] = {
        {0.62, 0.80, 200, 330, 70},
        {0.95, 0.75, 195, 335, 68},
        // Just beyond the upper limit and thick: measured leaner, it passes.
        {0.902, 1.0, 200, 330, 70},
};

}  // namespace

bool WriteFatWedgePasses(const std::wstring& folder) {
    const std::wstring wedge = plat::JoinPath(folder, L"Wedge");
    bool ok = plat::CreateDirectories(wedge);
    for (int pass = 0; pass < kFatWedgeFiles; ++pass)
        ok = WriteWedgePass(plat::JoinPath(wedge, L"Pass" + std::to_wstring(pass) + L".kqf"),
                            pass) &&
             ok;
    return ok;
}

bool WriteFatSetupTestImages(const std::wstring& folder) {
    const std::wstring root = plat::JoinPath(folder, L"SetupTest");
    const std::wstring good = plat::JoinPath(root, L"GoodImages");
    const std::wstring bad = plat::JoinPath(root, L"BadImages");
    bool ok = plat::CreateDirectories(good) && plat::CreateDirectories(bad);
    int seed = 0;
    for (const TestBlock& b : kGood) {
        ok = WriteObjectImage(plat::JoinPath(good, L"Good" + std::to_wstring(seed) + L".kqf"), b,
                              seed) &&
             ok;
        ++seed;
    }
    for (const TestBlock& b : kBad) {
        ok = WriteObjectImage(plat::JoinPath(bad, L"Bad" + std::to_wstring(seed) + L".kqf"), b,
                              seed) &&
             ok;
        ++seed;
    }
    return ok;
}

FatSetupTestCounts ExpectedFatSetupTestCounts() { return {4, 1, 2, 1}; }
