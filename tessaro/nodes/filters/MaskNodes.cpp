/*
 * Two filters pass on part of an image: one erases the pixels a bitmap marks, the other keeps only
 * rows whose mean grey value lies below a threshold. BitmapMask::ReadSettings turns the bitmap
 * into a byte table and sets valid_ last; Process applies that table to the image region and
 * delivers no output while valid_ is false. ChubFatOut::Process hands the region's rectangles to
 * Evaluate, which derives the threshold from the rectangle's own average and relative_.
 * ApplySensitivity moves relative_ between two stops, and CommitSensitivity makes the current
 * value the new midpoint. The line tables are members reused from rectangle to rectangle, and
 * Evaluate refills its rows before reading them.
 */
#include "tessaro/nodes/filters/MaskNodes.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <new>

#include "Base/CpuFeatures.h"
#include "Base/Trace.h"
#include "IniManager/IniFile.h"
#include "imagefile/MonoBitmap.h"
#include "platform/file/File.h"
#include "platform/simd/Simd.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/nodes/filters/MaterialSupport.h"
#include "tessaro/nodes/filters/RectangleRuns.h"
#include "tessaro/nodes/filters/StreamStores.h"

namespace {

// One line of the mask: the pixel where the mask byte is 0, else 0. The mask is kept in
// bytes: it is read once for every layer of every image, half the memory of words.
inline uint16_t Masked(uint16_t pixel, uint8_t erase) {
    // The factor 0x101 repeats the byte in both halves of the word: 0xFF gives 0xFFFF and clears
    // the pixel, 0 keeps it. This needs mask bytes of exactly 0 or 0xFF; a 1 would give 0x0101 and
    // clear just two bits.
    return uint16_t(pixel & ~(uint32_t(erase) * 0x101u));
}

// The buffers must not overlap: __restrict promises this to the compiler, which may then work on
// many pixels at once.
TESSARO_TARGET_CLONES("avx2", "default")
void MaskLine(const uint16_t* __restrict in, const uint8_t* __restrict mask,
              uint16_t* __restrict out, int32_t n) {
    for (int32_t j = 0; j < n; ++j) out[j] = Masked(in[j], mask[j]);
}

#if !TESSARO_PORTABLE_LOOPS
// The same past the caches, then `zeros` zeros: for outputs too large to stay in them, whose
// lines would otherwise be read before they are written.
__attribute__((target("avx2"))) void StreamMaskLine(const uint16_t* in, const uint8_t* mask,
                                                    uint16_t* out, int32_t n, int32_t zeros) {
    // Example with out aligned, n = 40 and zeros = 30: pixels 0 to 31 are streamed, 32 to 39
    // masked singly, 40 to 47 zeroed singly up to the next boundary, 48 to 63 streamed as zeros
    // and 64 to 69 zeroed singly.
    const int32_t total = n + zeros;
    auto aligned = [&](int32_t x) { return (reinterpret_cast<uintptr_t>(out + x) & 31) == 0; };
    int32_t x = 0;
    // Single pixels lead up to a 32-byte boundary, at most 15 of them. With a small n this loop
    // can run on into the zeros, so it tests x < n before reading; with n = 0 neither in nor mask
    // is read, and mask may be null.
    for (; x < total && !aligned(x); ++x) out[x] = x < n ? Masked(in[x], mask[x]) : 0;
    for (; x + 16 <= n; x += 16) {
        // 0xFF widens to 0xFFFF.
        const simd::V256i erase = simd::I8ToI16x16(simd::Load128(mask + x));
        const simd::V256i v = simd::AndNot(erase, simd::Load256(in + x));
        simd::StorePastCaches(out + x, v);
    }
    for (; x < n; ++x) out[x] = Masked(in[x], mask[x]);
    // The masked part can end anywhere, so the position has to be aligned again before zeros are
    // streamed.
    for (; x < total && !aligned(x); ++x) out[x] = 0;
    for (; x + 16 <= total; x += 16) simd::StorePastCaches(out + x, simd::Zero256());
    for (; x < total; ++x) out[x] = 0;
}
#endif

// The whole text is the name of an ini key, not a path that gets opened; Evaluate builds its own
// numbered file names.
constexpr const wchar_t* kDumpKey = L"WriteToFile: .\\ChubDump.txt";

}  // namespace

// ---- BitmapMask ----

BitmapMask::BitmapMask(const std::wstring& iniPath, ImageProcessor* owner, PipeCoreIfc* core)
    : ImageFilter(1, 1, iniPath, owner, core) {}

void BitmapMask::ReadSettings() {
    plat::CriticalSectionLock lock(settingsLock_);
    ImageFilter::ReadSettings();
    if (!iniFile_) return;
    // The old mask is dropped before the new one is read, so each early return below leaves the
    // node invalid rather than working with an outdated mask.
    valid_ = false;
    mask_.clear();
    width_ = height_ = 0;
    MonoBitmap bitmap =
            ReadMonoBitmap(iniFile_->ReadString(L"BitmapMask", L"PathToBitmapMask", L""));
    if (bitmap.status == MonoBitmap::Invalid) {
        TraceText("BitmapMask: ERROR: Invalid path to mask bitmap!");
        return;
    }
    if (bitmap.status == MonoBitmap::NotMonochrome) {
        TraceText("BitmapMask: ERROR: Invalid bitmap format! Bitmap is not monochrom");
        return;
    }
    try {
        mask_.resize(bitmap.pixels.size());
    } catch (const std::bad_alloc&) {
        TraceText("BitmapMask: ERROR: Invalid path to mask bitmap!");
        return;
    }
    // Any nonzero pixel becomes a full 0xFF, the form Masked and the widening in StreamMaskLine
    // rely on.
    std::transform(bitmap.pixels.begin(), bitmap.pixels.end(), mask_.begin(),
                   [](uint8_t erase) { return erase ? uint8_t(0xFF) : uint8_t(0); });
    width_ = bitmap.width;
    height_ = bitmap.height;
    valid_ = true;
}

void BitmapMask::Process(bool) {
    ImageData* in = AsImage(GetInput(0));
    if (!in) return;
    // Without its mask the node cannot tell what to erase: the image is not inspected.
    if (!valid_) {
        ReportLostOutput();
        return;
    }
    // Every pixel of every layer is written below: the pool's image may hold an earlier
    // picture, and its release need not clear it for the next one.
    ImageData* out =
            TakeOutputImageToFill(*in, true, "ERROR: BitmapMask: Out of memory! (Images).");
    if (!out) return;
    SetOutput(0, out);
    AddSetupImage(out, *in, L"BitmapMask Output",
                  "ERROR: BitmapMask: Out of memory! Disabling SetupImages.");
    Rect r;
    const bool hasRegion = GetRegionRect(*in, r);
    const size_t w = in->GetWidth();
    const uint32_t layers = out->GetLayers();
    for (uint32_t layer = 0; layer < layers; ++layer)
        ClearAround(*out, layer, hasRegion ? r : Rect{});
    if (!hasRegion) return;
    // The choice is made once per image, from the pixel count of a whole layer rather than of the
    // region.
    [[maybe_unused]] const bool stream = streamstores::StreamsLayer(w * in->GetLines());
    // Inside the mask the kept pixels are copied; the rest of the region is cleared. A line
    // of every layer in turn, so the mask's line is read from memory once.
    const int32_t columns = std::min(r.Columns(), width_);
    for (int32_t i = 0; i < r.Lines(); ++i) {
        const size_t at = size_t(r.y0 + i) * w + size_t(r.x0);
        const bool masked = i < height_;
        // Below the mask's last line m is null and kept is 0, so the line is only zeroed and m is
        // never read.
        const uint8_t* m = masked ? mask_.data() + size_t(i) * size_t(width_) : nullptr;
        const int32_t kept = masked ? columns : 0;
        for (uint32_t layer = 0; layer < layers; ++layer) {
            const uint16_t* s = in->GetLayer(layer) + at;
            uint16_t* d = out->GetLayer(layer) + at;
#if !TESSARO_PORTABLE_LOOPS
            if (stream) {
                StreamMaskLine(s, m, d, kept, r.Columns() - kept);
                continue;
            }
#endif
            if (masked) MaskLine(s, m, d, kept);
            std::fill(d + kept, d + r.Columns(), uint16_t(0));
        }
    }
#if !TESSARO_PORTABLE_LOOPS
    // Streaming stores are weakly ordered; the fence puts them ahead of later stores, such as one
    // that hands the image to another thread.
    if (stream) simd::FenceStores();
#endif
}

// ---- ChubFatOut ----

ChubFatOut::ChubFatOut(const std::wstring& iniPath, ImageProcessor* owner, PipeCoreIfc* core)
    : ImageFilter(1, 1, iniPath, owner, core) {}

void ChubFatOut::ReadSettings() {
    plat::CriticalSectionLock lock(settingsLock_);
    ImageFilter::ReadSettings();
    if (!iniFile_) return;
    minStop_ = iniFile_->ReadDouble(L"ChubFatOut", L"RelThreshMinStop", 0.0);
    maxStop_ = iniFile_->ReadDouble(L"ChubFatOut", L"RelThreshMaxStop", 0.0);
    thresh50_ = iniFile_->ReadDouble(L"ChubFatOut", L"RelThresh50PercentValue", 0.0);
    rowLengthScaling_ = iniFile_->ReadInt(L"ChubFatOut", L"UseRowLengthScaling", 0) != 0;
    upFactor_ = iniFile_->ReadDouble(L"ChubFatOut", L"UpGreyValScalingFactor", 0.0);
    downFactor_ = iniFile_->ReadDouble(L"ChubFatOut", L"DownGreyValScalingFactor", 0.0);
    dump_ = iniFile_->ReadInt(L"ChubFatOut", kDumpKey, 0) != 0;
    // The stops may be given in either order, while std::clamp needs its lower bound first. With
    // stops 10 and -20, a value of 15 becomes 10.
    thresh50_ = std::clamp(thresh50_, std::min(minStop_, maxStop_), std::max(minStop_, maxStop_));
    relative_ = thresh50_;
}

void ChubFatOut::WriteSettings() {
    if (iniFile_) iniFile_->WriteDouble(L"ChubFatOut", L"RelThresh50PercentValue", thresh50_);
}

// Two straight lines meet at s = 50, where both give thresh50_. With stops -20 and 20 and
// thresh50_ = -5, s = 25 gives -12.5 and s = 75 gives 7.5. A value outside 0 to 100 runs on past
// the stops.
void ChubFatOut::ApplySensitivity(double s) {
    if (s <= 50.0)
        relative_ = minStop_ + (thresh50_ - minStop_) / 50.0 * s;
    else
        relative_ = maxStop_ - (maxStop_ - thresh50_) / 50.0 * (100.0 - s);
}

// The current value becomes what s = 50 stands for, so the scale shifts: after committing 7.5 in
// the example above, s = 75 gives 13.75. Without an ini file the new midpoint lives in memory
// only.
void ChubFatOut::CommitSensitivity() {
    thresh50_ = relative_;
    WriteSettings();
    if (iniFile_) iniFile_->WriteFile();
}

void ChubFatOut::Process(bool) {
    ImageData* in = AsImage(GetInput(0));
    if (!in || SkipRejectedObject()) return;
    ImageData* out = StartOutput(*in, true, "ERROR: ChubFatOut: Out of memory! (Images).",
                                 L"ChubFatOut Output",
                                 "ERROR: ChubFatOut: Out of memory! Disabling SetupImages.");
    if (!out) return;
    ImageData* overlay = StartOverlay(*in, *out, L"ChubFatOut Overlay",
                                      "ERROR: ChubFatOut: Out of memory! Disabling SetupImages.");
    Rect region;
    if (GetRegionRect(*in, region)) {
        // The line tables grow to the longest image once; later images reuse them.
        if (means_.size() <= size_t(region.y1)) {
            // The tables are indexed by image line, not by line within the region, hence y1 + 1
            // entries. Both are resized together, so testing the size of one is enough.
            means_.resize(size_t(region.y1) + 1);
            lengths_.resize(size_t(region.y1) + 1);
        }
        ForEachRectangle(*this, region, [&](const Rect& r) { Evaluate(*in, *out, overlay, r); });
    }
    if (overlay) overlay->Release();
}

// Works on layer 0 only. Rows are measured first and copied in a second pass, because the
// threshold depends on the average of all of them.
void ChubFatOut::Evaluate(const ImageData& in, ImageData& out, ImageData* overlay, const Rect& r) {
    FILE* dump = nullptr;
    if (dump_) {
        const std::wstring path = plat::GetCurrentDirectory() + L"\\ChubDump" +
                                  std::to_wstring(dumpCounter_) + L".txt";
        dump = plat::OpenFile(path, "w");
        // The rectangle is evaluated without its dump: the image must not pass unevaluated.
        if (!dump) TraceFormat("ChubFatOut: Could not open dump file! (error %d)", errno);
    }
    const size_t w = in.GetWidth();
    const uint16_t* src = in.GetLayer(0);
    uint16_t* dst = out.GetLayer(0);
    int32_t counted = 0;
    double lengthSum = 0.0, meanSum = 0.0;
    for (int32_t y = r.y0; y <= r.y1; ++y) {
        const uint16_t* p = src + size_t(y) * w;
        uint64_t sum = 0;
        for (int32_t x = r.x0; x <= r.x1; ++x) sum += p[x];
        const int32_t length = r.Columns();
        lengths_[size_t(y)] = length;
        // A row of a single pixel gets a mean but does not count towards the averages.
        if (length > 1) {
            means_[size_t(y)] = double(sum) / length;
            ++counted;
            lengthSum += length;
            meanSum += means_[size_t(y)];
        } else {
            means_[size_t(y)] = double(sum);
        }
    }
    // Without a counting line there is no average: no line passes.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double A = counted ? lengthSum / counted : nan;
    double G = counted ? meanSum / counted : nan;
    auto dumpLines = [&](const char* title, const char* columns) {
        if (!dump) return;
        std::fprintf(dump, "%s\n%s\n", title, columns);
        for (int32_t y = r.y0; y <= r.y1; ++y)
            std::fprintf(dump, "%4d     %8d      %8.2lf\n", int(y), int(lengths_[size_t(y)]),
                         means_[size_t(y)]);
        std::fprintf(dump, "Avg Row Length = %8.2lf, Total Average = %8.2lf\n", A, G);
    };
    dumpLines("Row GrayValues without LengthScale Factor", "Row    Length    RowGrayVal");
    if (rowLengthScaling_ && counted) {
        const int32_t a = int32_t(A);
        double total = 0.0;
        for (int32_t y = r.y0; y <= r.y1; ++y) {
            double& mean = means_[size_t(y)];
            const int32_t length = lengths_[size_t(y)];
            if (length < a && G > mean)
                mean += (A - length) / A * upFactor_ * mean;
            else if (length > a && G < mean)
                mean += (A - length) / A * downFactor_ * mean;
            total += mean;
        }
        G = total / counted;
        if (dump) {
            std::fprintf(dump, "\nRow GrayValues with LengthScale UpFactor %lf, DownFactor %lf\n",
                         upFactor_, downFactor_);
            std::fprintf(dump, "Row    Length    NewGrayVal\n");
            for (int32_t y = r.y0; y <= r.y1; ++y)
                std::fprintf(dump, "%4d     %8d      %8.2lf\n", int(y), int(lengths_[size_t(y)]),
                             means_[size_t(y)]);
            std::fprintf(dump, "Avg Row Length = %8.2lf, Total Average = %8.2lf\n", A, G);
        }
    }
    // relative_ is a percentage of the average: with G = 1000 and relative_ = -10, T is 900 and
    // only rows with a mean below 900 pass.
    const double T = G + G * relative_ / 100.0;
    lastThreshold_ = T;
    if (dump) {
        std::fprintf(dump, "\nTotal Average = %8.2lf,  Threshold = %8.2lf\n", G, T);
        // The number advances only when a file was written, so after a failed open the next
        // rectangle tries the same name again.
        ++dumpCounter_;
        std::fclose(dump);
    }
    // A mean equal to T does not pass, and a NaN threshold makes every comparison false. x1 is
    // inclusive, hence the + 1 for the end of the copy.
    for (int32_t y = r.y0; y <= r.y1; ++y)
        if (means_[size_t(y)] < T)
            std::copy(src + size_t(y) * w + r.x0, src + size_t(y) * w + r.x1 + 1,
                      dst + size_t(y) * w + r.x0);
    if (overlay) DrawFrame(*overlay, r.y0, r.y1, r.x0, r.x1, 1, false);
}
