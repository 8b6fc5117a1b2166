/*
 * Measures CL and weight slice by slice along the lines of an image and can count where the CL
 * crosses a level. ReadSettings loads the slice geometry and the corrections, which stay in the
 * request from image to image. Process has FillRequest set up the request once per image, then
 * changes only the first line and line count between slices and copies each result into slices_.
 * FindCuttingPositions reads that array after the last slice, so it must run after the loop. The
 * optional overlay is painted within the same slice limits, with the slice number as pixel value.
 */
#include "tessaro/nodes/analysis/ChemicalLeanTrend.h"

#include <algorithm>

#include "Base/EventCodes.h"
#include "Base/Trace.h"
#include "IniManager/IniFile.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/records/TessaroResourceServer.h"
#include "tessaro/pipe/ImageProcessor.h"
#include "tessaro/pipe/Pipe.h"
#include "tessaro/pipe/PipeHost.h"

ChemicalLeanTrend::ChemicalLeanTrend(const std::wstring& iniPath, ImageProcessor* owner,
                                     PipeCoreIfc* core)
    : CLNode(1, 1, iniPath, owner, core) {}

TessaroNode* ChemicalLeanTrend::Create(const std::wstring& iniPath, ImageProcessor* owner,
                                       PipeCoreIfc* core, const NodePorts&) {
    return new ChemicalLeanTrend(iniPath, owner, core);
}

// The output offers no type: nothing can be linked to it.
bool ChemicalLeanTrend::HasOutputType(int, const std::type_info&) { return false; }

void ChemicalLeanTrend::ReadSettings() {
    TessaroNode::ReadSettings();
    ReadSharedSettings();
    // Without an ini file the members below keep the values they already have.
    if (!iniFile_) return;
    IniFile& f = *iniFile_;
    const wchar_t* s = L"ChemicalLeanTrend";
    ReadSwitches(s);
    // A slice has at least one line, so that the slices move along the image.
    linesPerSlice_ = std::max(1, f.ReadInt(s, L"NumberOfLinesForCL", 25));
    lineSize_ = f.ReadDouble(s, L"SizeOfLineInImage", 1.6);
    verbose_ = f.ReadInt(s, L"Verbose", 0) != 0;
    cuttingPosition_ = f.ReadInt(s, L"CalculateCuttingPosition", 0) != 0;
    relative_ = f.ReadInt(s, L"CutRelativeToRange", 0) != 0;
    // A CL as it stands, or a percentage of the measured CL range when CutRelativeToRange is set.
    cuttingLevel_ = f.ReadDouble(s, L"CuttingLevel", 50.0);
    const wchar_t* p = L"CLParameters";
    request_.CLQuadraticCorrection = f.ReadDouble(p, L"CLQuadraticCorrection", 0.0);
    request_.CLLinearCorrection = f.ReadDouble(p, L"CLLinearCorrection", 1.0);
    request_.CLOffsetCorrection = f.ReadDouble(p, L"CLOffsetCorrection", 0.0);
    request_.WeightQuadraticAdj = f.ReadDouble(p, L"WeightQuadraticAdj", 0.0);
    request_.WeightSlopeAdj = f.ReadDouble(p, L"WeightSlopeAdj", 1.0);
    request_.WeightOffsetAdj = f.ReadDouble(p, L"WeightOffsetAdj", 0.0);
    ReadLogFormat();
    request_.Unit = f.ReadInt(L"WeightResult", L"Unit", 0);
    PrepareLogFolder();
}

void ChemicalLeanTrend::WriteSettings() {
    if (iniFile_) iniFile_->WriteFile();
}

void ChemicalLeanTrend::Process(bool) {
    auto* in = dynamic_cast<ImageData*>(GetInput(0));
    ImageInfo* record = owner_ ? owner_->GetCurrentInfo() : nullptr;
    // This return comes before the clearing below, so the slices and crossings of the previous
    // image stay readable.
    if (!in || !record) return;
    FillRequest(*record, *in);
    slices_.fill(Slice{});
    cuttingPositions_ = 0;

    // The overlay is only seen as a setup image: without one it is not made (clearing and
    // painting it would cost as much as a tenth of the measurement).
    ImageData* overlay = nullptr;
    if (enableSetup_ && Pipe::GetImageMode() == 2) {
        TessaroResourceServer* pools = core_ ? core_->GetResourceServer() : nullptr;
        overlay = pools ? pools->GetImageLike(*in, true) : nullptr;
        if (overlay) {
            overlay->CopyAttributes(*in);
            overlay->SetName(L"ChemicalLeanTrend Overlay");
        } else {
            // The slices are measured without it.
            TraceText("ERROR: ChemicalLeanTrend: Out of memory!");
            RaiseEvent(EVENT_OUT_OF_MEMORY);
        }
    }
    uint16_t* paint = overlay ? overlay->GetLayer(0) : nullptr;
    const int32_t width = int32_t(in->GetWidth()), lines = int32_t(in->GetLines());
    const int32_t h = linesPerSlice_, d = in->boundaryLines, l0 = in->firstLine;
    // Slices are laid out in lines counted from firstLine, and d lines at either end of the region
    // are left out: the usable ones are d to L - d - 1.
    const int32_t L = in->lastLine - in->firstLine + 1;
    const int32_t c0 = std::max(0, in->firstColumn), c1 = std::min(width - 1, in->lastColumn);
    // i stops at 255, so the last entry of slices_ stays zero and always ends the run that
    // FindCuttingPositions walks.
    for (int32_t i = 1; i < kMaxSlices; ++i) {
        const int32_t j = d + h * (i - 1);
        if (j >= L - d) break;
        // The last slice is cut at L - d and kept only if it has more than half of h. With h = 25
        // and d = 2, a region of 100 lines gives a fourth slice of 98 - 77 = 21 lines, which is
        // measured; with 90 lines it would have 11 and be skipped.
        const int32_t count = i * h + d > L - d ? (L - d) - j : h;
        if (2 * count <= h) continue;  // the short rest
        if (paint) {
            // The painted lines are clipped to the image because the fill writes straight into the
            // layer.
            const int32_t end = std::min({l0 + j + count, l0 + L - d, lines});
            for (int32_t y = std::max(0, l0 + j); y < end; ++y)
                std::fill(paint + ptrdiff_t(y) * width + c0, paint + ptrdiff_t(y) * width + c1 + 1,
                          uint16_t(i));
        }
        request_.FirstLine = l0 + j;
        request_.LineCount = count;
        try {
            MeasureCL(&request_, &result_);
        } catch (...) {
            TraceText("ERROR: Unknown exception in CLCalculation !");
            RaiseEvent(EVENT_FAT_ANALYSIS_DLL_REPORTED_ERROR);
            // The slices measured so far stay in slices_, and this return skips the release at the
            // end, so the overlay is given back here.
            if (overlay) overlay->Release();
            return;
        }
        Slice& s = slices_[size_t(i - 1)];
        s.cl = result_.CL;
        s.weight = result_.Weight;
        // Positions count from the first usable line, not from the image's edge: 25 lines of 1.6
        // mm put slice 2 at 40 to 80 mm. A shortened last slice still gets the end of a full one.
        s.start = double(i - 1) * h * lineSize_;
        s.end = double(i) * h * lineSize_;
        if (verbose_ && (request_.Unit == 0 || request_.Unit == 1))
            TraceFormat("Slice %d, %.1f to %.1f mm, CL = %.1f, Weight = %.1f kg", i, s.start, s.end,
                        s.cl, s.weight);
    }
    if (cuttingPosition_) FindCuttingPositions();
    if (overlay) {
        AddSetupImage(overlay, *in, L"ChemicalLeanTrend Output",
                      "ERROR: ChemicalLeanTrend: Out of memory! Disabling SetupImages.", in);
        overlay->Release();
    }
}

// The positions where the CL crosses the level, up to the first slice without a CL above 0.
void ChemicalLeanTrend::FindCuttingPositions() {
    double level = cuttingLevel_;
    if (relative_) {
        double low = 100.0, high = 0.0;
        for (const Slice& s : slices_) {
            if (!(s.cl > 0.0)) break;
            low = std::min(low, s.cl);
            high = std::max(high, s.cl);
        }
        // With CLs from 60 to 90, a cutting level of 50 becomes 60 + 30 * 0.5 = 75.
        level = low + (high - low) * 0.01 * cuttingLevel_;
    }
    for (size_t k = 0; k + 1 < slices_.size(); ++k) {
        const double a = slices_[k].cl, b = slices_[k + 1].cl;
        if (!(b > 0.0)) break;
        // A CL exactly on the level completes a crossing but cannot begin one, so 70, 75, 80 at
        // level 75 counts once and not twice.
        const bool rising = a < level && level <= b;
        const bool falling = a > level && level >= b;
        if (!rising && !falling) continue;
        // Crossings are counted whether or not they are traced; the position given is the border
        // between the two slices.
        ++cuttingPositions_;
        if (!verbose_) continue;
        if (rising)
            TraceFormat("Cutting Position %d: CL jumps above threshold of %.1f CL at position "
                        "%.1f mm.",
                        cuttingPositions_, level, slices_[k].end);
        else
            TraceFormat("Cutting Position %d: CL falls below threshold of %.1f CL at position "
                        "%.1f mm.",
                        cuttingPositions_, level, slices_[k].end);
    }
}
