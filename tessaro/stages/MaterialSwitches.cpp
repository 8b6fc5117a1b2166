/*
 * Picks the index of the product an image is processed with, from its material values, its barcode
 * or its size. AvgMatSwitchImpl has the DK01 library compute a material image of the view's
 * region, reduces it to an average and a most frequent value and looks for the first row of ranges
 * that holds both. AvgMatSwitch uses that alone, BarcodeAvgMatSwitch tries the barcode first, and
 * SizeSwitch compares the object's size and window with its own rows. Each constructor ends in
 * ReadSettings, which fills the row tables that SelectProduct later reads.
 */
#include "tessaro/stages/MaterialSwitches.h"

#include <algorithm>
#include <climits>

#include "Base/EventCodes.h"
#include "Base/Trace.h"
#include "IOBMachine/detectors/DK01.h"
#include "IniManager/IniFile.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/records/TessaroResourceServer.h"
#include "tessaro/pipe/PipeHost.h"

namespace {

// Rows of a list section, cut to the tables' size with a line that says so.
int RowCount(IniFile* file, const wchar_t* listSection, int maxRows, const char* who) {
    // A missing file counts as an empty list, so the row loops of the callers do not run and never
    // touch the null pointer.
    int rows = file ? file->GetKeyCount(listSection) : 0;
    if (rows > maxRows) {
        TraceFormat("%s: Setting number of used rows to %d", who, maxRows);
        rows = maxRows;
    }
    return rows;
}

// The inclusive region of the view, clamped to its pixels: first column and line, and the
// extents as the switches measure them (last minus first).
struct Window {
    int32_t column = 0, line = 0, width = 0, height = 0;
};

// Columns 10 to 19 give a width of 9, because the extent is last minus first. A region that ends
// before it starts gives 0 instead of a negative extent.
Window RegionOf(const ImageData& view) {
    int32_t firstCol = 0, firstLn = 0, lastCol = 0, lastLn = 0;
    view.GetRegion(firstCol, firstLn, lastCol, lastLn);
    Window w;
    w.column = std::max(firstCol, 0);
    w.line = std::max(firstLn, 0);
    // Computed in 64 bits so that a width of 0 gives -1 here and does not wrap round to a huge
    // last column.
    const int32_t lastC = std::min<int64_t>(lastCol, int64_t(view.GetWidth()) - 1);
    const int32_t lastL = std::min<int64_t>(lastLn, int64_t(view.GetLines()) - 1);
    w.width = std::max(lastC - w.column, 0);
    w.height = std::max(lastL - w.line, 0);
    return w;
}

}  // namespace

AvgMatSwitchImpl::AvgMatSwitchImpl(PipeCoreIfc* core) : core_(core) {}

AvgMatSwitchImpl::~AvgMatSwitchImpl() = default;

// Measures a block of lines by pixels values inside a wider image; skip is the distance from the
// end of one block line to the start of the next. The values 0, 5, 5, 7 give an average of 17 / 3
// = 5.67 and a most frequent value of 5 with count 2.
AvgMatSwitchImpl::Measure AvgMatSwitchImpl::Histogram(const uint16_t* values, int lines, int pixels,
                                                      int skip) {
    uint32_t counts[TopBin + 1] = {};
    // 64 bits are needed: more than 65537 pixels of value 65535 would overflow a 32-bit sum.
    uint64_t sum = 0;
    uint32_t n = 0;
    for (int y = 0; y < lines; ++y, values += pixels + skip) {
        for (int x = 0; x < pixels; ++x) {
            const uint32_t m = values[x];
            // Zero pixels are left out of both the average and the histogram.
            if (m == 0) continue;
            ++n;
            sum += m;
            // Values above TopBin share the last bin, which keeps the index inside the table; the
            // average still uses their true value.
            ++counts[m < uint32_t(TopBin) ? m : uint32_t(TopBin)];
        }
    }
    Measure r;
    r.average = n ? double(sum) / double(n) : 0.0;
    // Ties go to the lowest value; without a counted pixel: 0 with count 0.
    for (int i = 1; i <= TopBin; ++i) {
        if (counts[i] > uint32_t(r.count)) {
            r.count = int32_t(counts[i]);
            r.mostFrequent = i;
        }
    }
    return r;
}

// Returns the product index of the matching row, or -1 when no row matches or the image could not
// be measured. Callers cannot tell these cases apart and choose their own fallback.
int32_t AvgMatSwitchImpl::Evaluate(ImageInfo* image) {
    ImageData* v = image ? image->GetImage(0) : nullptr;
    if (!v || v->GetLayers() < 2) {
        TraceText("Warning: AvgMatSwitchImpl: No dual energy image!");
        return -1;
    }
    const DK01* library = DK01::Instance();
    if (!library || !library->IsLoaded()) {
        // Warned about once, since this would otherwise be traced for each image.
        if (!libraryWarned_) TraceText("Warning: AvgMatSwitchImpl: Could not load DK01.dll!");
        libraryWarned_ = true;
        return -1;
    }
    const Window r = RegionOf(*v);
    const int32_t width = int32_t(v->GetWidth());
    TessaroResourceServer* pools = core_ ? core_->GetResourceServer() : nullptr;
    // A temporary image of the view's layout takes the material values. It must be released on
    // each path from here on.
    ImageData* t = pools ? pools->GetImageLike(*v, true) : nullptr;
    if (!t || !t->GetLayer(0)) {
        if (t) t->Release();
        TraceText("ERROR: AvgMatSwitchImpl: Out of memory! (Images).");
        RaiseEvent(EVENT_OUT_OF_MEMORY);
        return -1;
    }
    // The same offset serves both source layers and the result, so one skip value fits all three.
    const size_t start = size_t(r.line) * size_t(width) + size_t(r.column);
    // In an image 640 wide, a region of width 100 gives a skip of 540, and 100 + 540 leads to the
    // next line.
    const int skip = width - r.width;
    library->CalcMatImage(v->GetLayer(0) + start, v->GetLayer(1) + start,
                          t->GetLayerLines(0, uint32_t(r.line + r.height)) + start,
                          unsigned(r.height), unsigned(r.width), unsigned(skip));
    const Measure m = Histogram(t->GetLayer(0) + start, r.height, r.width, skip);
    // Released after Histogram has read it; m holds plain numbers and does not refer to the image.
    t->Release();
    if (verbose_)
        TraceFormat("NOTE: AvgMatSwitchImpl: Average Mat Value = %.2f  -  Most frequent Mat "
                    "Value = %d (count = %d)",
                    m.average, m.mostFrequent, m.count);
    return MatchRow(m);
}

// The first matching row wins, so the order in the file decides between overlapping rows. Bounds
// are inclusive whole numbers but the average is not rounded: 12.5 matches neither 0 to 12 nor 13
// to 20.
int32_t AvgMatSwitchImpl::MatchRow(const Measure& m) const {
    for (int32_t i = 0; i < rowCount_; ++i) {
        if (double(minAvg_[i]) <= m.average && m.average <= double(maxAvg_[i]) &&
            minMostFreq_[i] <= m.mostFrequent && m.mostFrequent <= maxMostFreq_[i]) {
            if (verbose_)
                TraceFormat("AvgMatSwitch: Image will be processed by product with index %d.",
                            product_[i]);
            return product_[i];
        }
    }
    return -1;
}

// Each key of the list section names the section of one row. Omitted bounds become 0 to 5000, so a
// row may limit just one of the two values.
void AvgMatSwitchImpl::ReadRows(IniFile* file, const wchar_t* listSection, const char* who) {
    rowCount_ = RowCount(file, listSection, MaxRows, who);
    for (int32_t i = 0; i < rowCount_; ++i) {
        const std::wstring row = file->GetKeyName(listSection, i);
        minAvg_[i] = file->ReadInt(row, L"MinAvgMat", 0);
        maxAvg_[i] = file->ReadInt(row, L"MaxAvgMat", 5000);
        minMostFreq_[i] = file->ReadInt(row, L"MinMostFreqMat", 0);
        maxMostFreq_[i] = file->ReadInt(row, L"MaxMostFreqMat", 5000);
        product_[i] = file->ReadInt(row, L"ProductIndex", 0);
    }
}

AvgMatSwitch::AvgMatSwitch(const std::wstring& folder, const std::wstring& fileName,
                           PipeCoreIfc* core, int algorithmCount, PipeLaneIfc* pipeLane,
                           SwitchLaneIfc* lane)
    : SetupSwitch(folder, fileName, core, algorithmCount, pipeLane, lane), AvgMatSwitchImpl(core) {
    ReadSettings();
}

void AvgMatSwitch::ReadSettings() {
    CreatePipes();
    // Without a settings file there are no rows, and SelectProduct sends the images to product 0.
    verbose_ = settings_ && settings_->ReadInt(L"AvgMatSwitch", L"Verbose", 0) != 0;
    ReadRows(settings_, L"Switch Settings", "AvgMatSwitch");
}

unsigned AvgMatSwitch::SelectProduct(ImageInfo* image) {
    const int32_t r = Evaluate(image);
    if (r != -1) return unsigned(r);
    if (verbose_)
        TraceText("Warning: AvgMatSwitch: No matching mat value! Routing image to product 0.");
    return 0;
}

BarcodeAvgMatSwitch::BarcodeAvgMatSwitch(const std::wstring& folder, const std::wstring& fileName,
                                         PipeCoreIfc* core, int algorithmCount,
                                         PipeLaneIfc* pipeLane, SwitchLaneIfc* lane)
    : SetupSwitch(folder, fileName, core, algorithmCount, pipeLane, lane), AvgMatSwitchImpl(core) {
    // Matches the value SelectProduct tests for when it goes on from the barcode to the material.
    // It is set before ReadSettings builds the tables.
    unknownProduct_ = -1;
    ReadSettings();
}

void BarcodeAvgMatSwitch::ReadSettings() {
    CreatePipes();
    IniFile* f = settings_;
    const wchar_t* own = L"BarcodeAvgMatSwitch";
    // Both base classes have their own verbose_, so each must be named and set.
    AvgMatSwitchImpl::verbose_ = BarcodeSwitchImpl::verbose_ =
            f && f->ReadInt(own, L"Verbose", 0) != 0;
    ReadPosition(f, own, "BarcodeAvgMatSwitch");
    ReadPlaceholder(f, own);
    defaultProduct_ = f ? f->ReadInt(L"DefaultProduct", L"ProductIndex", 0) : 0;
    ReadEntries(f, L"BarcodeSwitchSettings", L"ProductIndex", "BarcodeAvgMatSwitch");
    ReadRows(f, L"AvgMatSwitchSettings", "BarcodeAvgMatSwitch");
}

// The barcode decides first, which spares the material computation when it is known. After that
// come the material rows and then the default product; a null image is looked up as an empty
// barcode.
unsigned BarcodeAvgMatSwitch::SelectProduct(ImageInfo* image) {
    int32_t r = Lookup(image ? std::wstring_view(image->barcode) : std::wstring_view());
    if (r != -1) return unsigned(r);
    r = Evaluate(image);
    if (r != -1) return unsigned(r);
    return unsigned(defaultProduct_);
}

SizeSwitch::SizeSwitch(const std::wstring& folder, const std::wstring& fileName, PipeCoreIfc* core,
                       int algorithmCount, PipeLaneIfc* pipeLane, SwitchLaneIfc* lane)
    : SetupSwitch(folder, fileName, core, algorithmCount, pipeLane, lane) {
    ReadSettings();
}

// Omitted bounds become 0 to INT_MAX, so a row with just MinSize 500 accepts each window and all
// sizes from 500 up.
void SizeSwitch::ReadSettings() {
    CreatePipes();
    IniFile* f = settings_;
    verbose_ = f && f->ReadInt(L"SizeSwitch", L"Verbose", 0) != 0;
    rowCount_ = RowCount(f, L"Switch Settings", MaxRows, "SizeSwitch");
    for (int32_t i = 0; i < rowCount_; ++i) {
        const std::wstring row = f->GetKeyName(L"Switch Settings", i);
        minSize_[i] = f->ReadInt(row, L"MinSize", 0);
        maxSize_[i] = f->ReadInt(row, L"MaxSize", INT_MAX);
        minWidth_[i] = f->ReadInt(row, L"MinWidth", 0);
        maxWidth_[i] = f->ReadInt(row, L"MaxWidth", INT_MAX);
        minHeight_[i] = f->ReadInt(row, L"MinHeight", 0);
        maxHeight_[i] = f->ReadInt(row, L"MaxHeight", INT_MAX);
        product_[i] = f->ReadInt(row, L"ProductIndex", 0);
    }
}

unsigned SizeSwitch::SelectProduct(ImageInfo* image) {
    ImageData* v = image ? image->GetImage(0) : nullptr;
    int32_t width = 0, height = 0, size = 0;
    if (v) {
        // Last minus first as in RegionOf, but not clamped: columns 100 to 299 give 199, and the
        // row limits must be set to that measure.
        width = v->lastColumn - v->firstColumn;
        height = v->lastLine - v->firstLine;
        size = v->objectPixelCount;
    }
    if (verbose_)
        TraceFormat("NOTE: SizeSwitch: Size = %d WindowWidth = %d, WindowHeight = %d.", size, width,
                    height);
    // All three ranges must hold, bounds included, and the first such row wins. Without a view the
    // measures are 0, which still matches a row whose minimums are all 0.
    for (int32_t i = 0; i < rowCount_; ++i) {
        if (minSize_[i] <= size && size <= maxSize_[i] && minWidth_[i] <= width &&
            width <= maxWidth_[i] && minHeight_[i] <= height && height <= maxHeight_[i]) {
            if (verbose_)
                TraceFormat("SizeSwitch: Image will be processed by product with index %d.",
                            product_[i]);
            return unsigned(product_[i]);
        }
    }
    TraceText("Warning: SizeSwitch: Window and size ranges does not match! Using product 0 to "
              "process image!");
    return 0;
}
