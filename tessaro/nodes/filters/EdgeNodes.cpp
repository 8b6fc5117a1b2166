/*
 * Keeps a pixel when its value lies between two limits and exceeds the mean of four neighbours,
 * one radius away, by more than a contrast; the other pixels of the region become 0. Four sliders
 * read from the ini file supply the numbers. For each image, Process refreshes the neighbour
 * offsets first, because ProcessRect takes both the radius and the steps from that stored state.
 */
#include "tessaro/nodes/filters/EdgeNodes.h"

#include <algorithm>

#include "Base/EventCodes.h"
#include "Base/Trace.h"
#include "IniManager/IniFile.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/nodes/filters/ImageHelpers.h"

namespace {

// The order must match the slider arrays in ReadSettings and WriteSettings, which pair names and
// sliders by index.
const wchar_t* const kNames[4] = {L"MinThreshold", L"MaxThreshold", L"Contrast", L"Radius"};

}  // namespace

EdgeDetect::EdgeDetect(const std::wstring& iniPath, ImageProcessor* owner, PipeCoreIfc* core)
    : ImageFilter(1, 1, iniPath, owner, core) {}

void EdgeDetect::ReadSettings() {
    plat::CriticalSectionLock lock(settingsLock_);
    ImageFilter::ReadSettings();
    if (!iniFile_) return;
    SliderSetting* settings[4] = {&min_, &max_, &contrast_, &radius_};
    for (int i = 0; i < 4; ++i) {
        const std::wstring name = kNames[i];
        SliderSetting& s = *settings[i];
        s.v0 = uint16_t(iniFile_->ReadInt(L"EdgeDetect", name + L"MinStop", 0));
        s.v100 = uint16_t(iniFile_->ReadInt(L"EdgeDetect", name + L"MaxStop", 0));
        s.v50 = uint16_t(iniFile_->ReadInt(L"EdgeDetect", name + L"50PercentValue", 0));
        s.ClampMiddle();
        s.value = s.v50;
    }
    ignoreZeroNeighbours_ = iniFile_->ReadInt(L"EdgeDetect", L"IgnoreZeroNeighbours", 0) != 0;
}

void EdgeDetect::WriteSettings() {
    if (!iniFile_) return;
    const SliderSetting* settings[4] = {&min_, &max_, &contrast_, &radius_};
    for (int i = 0; i < 4; ++i) {
        const std::wstring name = kNames[i];
        iniFile_->WriteInt(L"EdgeDetect", name + L"MinStop", settings[i]->v0);
        iniFile_->WriteInt(L"EdgeDetect", name + L"MaxStop", settings[i]->v100);
        iniFile_->WriteInt(L"EdgeDetect", name + L"50PercentValue", settings[i]->v50);
    }
}

void EdgeDetect::ApplySensitivity(double percent) {
    for (SliderSetting* s : {&min_, &max_, &contrast_, &radius_}) s->Apply(percent);
}

// Makes the current slider position the new middle: with v50 at 1000 and a value of 1400, 1400 is
// stored. The copy comes before WriteSettings, which writes v50 and not value.
void EdgeDetect::CommitSensitivity() {
    for (SliderSetting* s : {&min_, &max_, &contrast_, &radius_}) s->v50 = s->value;
    WriteSettings();
    if (iniFile_) iniFile_->WriteFile();
}

// A rectangle needs 2 x radius + 2 lines and columns, at the largest radius the slider gives.
void EdgeDetect::ReportUncovered() {
    plat::CriticalSectionLock lock(settingsLock_);
    // The stops may rise or fall with the percentage, so the largest of the three counts: 3, 5 and
    // 8 ask for 18 lines and columns.
    const int64_t radius = std::max({radius_.v0, radius_.v50, radius_.v100});
    WarnSmallTemplates(2 * radius + 2, 2 * radius + 2,
                       "2 x Radius + 2 lines and columns at the largest Radius");
}

void EdgeDetect::Process(bool) {
    ImageData* in = static_cast<ImageData*>(GetInput(0));
    if (!in || SkipRejectedObject()) return;
    ImageData* out =
            TakeOutputImage(*in, false, true, "ERROR: EdgeDetect: Out of memory! (Images).");
    if (!out) return;
    SetOutput(0, out);
    const char* setupText = "ERROR: EdgeDetect: Out of memory! Disabling SetupImages.";
    ImageData* overlay = StartOverlay(*in, *out, L"EdgeDetect Overlay", setupText);
    AddSetupImage(out, *in, L"EdgeDetect Output", setupText);

    const uint32_t r = radius_.value, w = in->GetWidth();
    // Steps from a pixel to its left, upper, right and lower neighbour in the flat array,
    // recomputed only when radius or width changes: radius 2 and width 100 give -2, -200, 2 and
    // 200.
    if (r != offsetRadius_ || w != offsetWidth_) {
        const int32_t rw = int32_t(int64_t(r) * w);
        offsets_[0] = -int32_t(r), offsets_[1] = -rw, offsets_[2] = int32_t(r), offsets_[3] = rw;
        offsetRadius_ = r, offsetWidth_ = w;
    }
    Rect region;
    if (GetRegionRect(*in, region)) {
        if (templateCount_ > 0) {
            // Blanking the region first leaves 0 between the rectangles and where ProcessRect
            // refuses one, so its result is not needed here.
            FillRect(*out, 0, region, 0);
            ForEachRectangle(*this, region,
                             [&](const Rect& rect) { ProcessRect(*in, *out, rect, overlay); });
        } else if (!ProcessRect(*in, *out, region, overlay)) {
            // Nothing of the image could be tested: it must not pass.
            FillRect(*out, 0, region, 0);
            ReportLostOutput();
        }
        if (in->GetLayers() == 2) CopyRect(*in, 1, *out, region);
    }
    if (overlay) overlay->Release();
}

bool EdgeDetect::ProcessRect(const ImageData& in, ImageData& out, const Rect& rect,
                             ImageData* overlay) {
    const int32_t r = int32_t(offsetRadius_);
    // Bounds are inclusive: columns 0 to 9 allow radius 4 (8 < 9) but not 5, so at least two
    // columns and two lines remain to be tested.
    if (2 * r >= rect.x1 - rect.x0 || 2 * r >= rect.y1 - rect.y0) {
        TraceText("ERROR: EdgeDetect: Invalid Radius value!");
        RaiseEvent(EVENT_EDGE_DETECT_RADIUS_OUT_OF_RANGE);
        return false;
    }
    const uint16_t* src = in.GetLayer(0);
    uint16_t* dst = out.GetLayer(0);
    if (!src || !dst) return true;
    const size_t w = in.GetWidth();
    // Pixels within r of the border have a neighbour outside the rectangle, so they are blanked
    // instead of tested.
    FillRect(out, 0, Rect{rect.x0, rect.y0, rect.x1, rect.y0 + r - 1}, 0);
    FillRect(out, 0, Rect{rect.x0, rect.y1 - r + 1, rect.x1, rect.y1}, 0);
    FillRect(out, 0, Rect{rect.x0, rect.y0 + r, rect.x0 + r - 1, rect.y1 - r}, 0);
    FillRect(out, 0, Rect{rect.x1 - r + 1, rect.y0 + r, rect.x1, rect.y1 - r}, 0);
    const int32_t lo = min_.value, hi = max_.value, c = contrast_.value;
    const int32_t left = offsets_[0], up = offsets_[1], right = offsets_[2], down = offsets_[3];
    const bool ignoreZero = ignoreZeroNeighbours_;
    uint16_t* ov = overlay ? overlay->GetLayer(0) : nullptr;
    RunBands(BandCount(rect.y1 - rect.y0 + 1 - 2 * r), rect.y0 + r, rect.y1 - r,
             [&](int32_t, int32_t first, int32_t last) {
                 for (int32_t y = first; y <= last; ++y) {
                     const uint16_t* s = src + y * w;
                     uint16_t* d = dst + y * w;
                     for (int32_t x = rect.x0 + r; x <= rect.x1 - r; ++x) {
                         const int32_t m = s[x];
                         const int32_t a = s[x + left], b = s[x + up], e = s[x + right],
                                       f = s[x + down];
                         // Integer division cuts toward 0: a pixel of 1000 with neighbours 900,
                         // 900, 900 and 901 gives 399 / 4 = 99, which does not pass a contrast of
                         // 99.
                         const int32_t mean = (4 * m - a - b - e - f) / 4;
                         bool keep = (m > lo) & (m < hi) & (mean > c);
                         // A 0 neighbour pulls the mean down: 1000 beside 1000, 1000, 1000 and 0
                         // gives 250 and would pass a contrast of 200 without this test.
                         if (ignoreZero) keep &= (a != 0) & (b != 0) & (e != 0) & (f != 0);
                         d[x] = keep ? uint16_t(m) : 0;
                     }
                     if (ov)
                         for (int32_t x = rect.x0 + r; x <= rect.x1 - r; ++x)
                             if (d[x] != 0) ov[y * w + x] = 1;
                 }
             });
    if (overlay) DrawFrame(*overlay, rect.y0, rect.y1, rect.x0, rect.x1, 1, false);
    return true;
}
