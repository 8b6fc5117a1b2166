/*
 * A Process call here takes input 0, gets an output image in its geometry and writes the filtered
 * pixels at the same positions; a null input or output ends the call early. ReadSettings loads the
 * ini values under settingsLock_, and without an ini file the values already in force stay. In the
 * k-means, median and Gauss nodes the slider values read there reach the helper through
 * ApplySensitivity, so reading them alone does not change the filter. A temporary image taken by
 * Process is released before it returns. RegisterFilterNodes ties the class names to the functions
 * that create the nodes.
 */
#include "tessaro/nodes/filters/GenericFilterNodes.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <new>

#include "Base/Trace.h"
#include "IniManager/IniFile.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/pipe/NodeFactory.h"

namespace {

// The cast is unchecked, so an input has to hold an ImageData or nothing. A null record stays
// null, which is why the callers can test the result.
ImageData* InputImage(RefCntObject* record) { return static_cast<ImageData*>(record); }

// Copies the full width times lines, also outside the valid region, unlike CopyLayer. The
// destination needs the source's width and at least its lines. A missing layer, or the same buffer
// on both sides, is left alone; memcpy must not get overlapping memory.
void CopyWholeLayer(const ImageData& source, int32_t layer, ImageData& destination) {
    const uint16_t* src = source.GetLayer(layer);
    uint16_t* dst = destination.GetLayer(layer);
    if (!src || !dst || src == dst) return;
    // The size_t cast stands first so that the whole product is computed in size_t: 4096 x 2048
    // pixels give 16,777,216 bytes.
    std::memcpy(dst, src, size_t(source.GetWidth()) * source.GetLines() * sizeof(uint16_t));
}

// The three percent values of a slider-driven setting.
void ReadPercentValues(IniFile* ini, const wchar_t* section, const std::wstring& prefix,
                       int32_t (&values)[3], int32_t d0, int32_t d50, int32_t d100) {
    // The key is the prefix joined to a fixed ending, for example NumClusters50PercentValue, with
    // the node's own default as the fallback.
    values[0] = ini->ReadInt(section, prefix + L"0PercentValue", d0);
    values[1] = ini->ReadInt(section, prefix + L"50PercentValue", d50);
    values[2] = ini->ReadInt(section, prefix + L"100PercentValue", d100);
}

// Layer 0 through the helper; layer 1 of a two-layer input through it too when `both`,
// otherwise copied in the region.
template <class Run>
void FilterLayers(const ImageData& in, ImageData& out, bool both, CopyLayer& copy, Run run) {
    run(0);
    // Only layers 0 and 1 take part: a single-layer image is finished here, and a layer past index
    // 1 is left as the output image came.
    if (in.GetLayers() < 2) return;
    if (both)
        run(1);
    else
        copy.Copy(in, 1, out, 1);
}

}  // namespace

// ---- KMean ----

NodeKMean::NodeKMean(const std::wstring& iniPath, ImageProcessor* owner, PipeCoreIfc* core)
    : FilterNode(1, 1, iniPath, owner, core) {}

void NodeKMean::ReadSettings() {
    // The lock spans the base class's reading too, so its values and this node's change as one set
    // for whoever takes the same lock.
    plat::CriticalSectionLock lock(settingsLock_);
    TessaroNode::ReadSettings();
    if (!iniFile_) return;
    ReadSwitches(L"KMean");
    // Mode 0 filters layer 0 and copies layer 1; another value clusters both, each in a call of
    // its own.
    mode_ = iniFile_->ReadInt(L"KMean", L"Mode", 0);
    ReadPercentValues(iniFile_, L"KMean", L"NumClusters", values_, 2, 32, 64);
}

// SetClusterCount limits the request to 2..256 and returns what it took, so the trace shows the
// count in force: a request of 1000 becomes 256, while value_ keeps the 1000.
void NodeKMean::ApplySensitivity(double percent) {
    value_ = SliderValueInt(values_[0], values_[1], values_[2], percent);
    const int32_t count = kmean_.SetClusterCount(value_);
    if (verbose_) TraceFormat("NOTE: K-Mean: Number of clusters = %d", count);
}

// The bool argument goes unused, so a learning pass is filtered like any other.
void NodeKMean::Process(bool) {
    ImageData* in = InputImage(GetInput(0));
    // The input is tested first, so SkipRejectedObject is not asked when there is no image. Either
    // case returns before an output image is requested.
    if (!in || SkipRejectedObject()) return;
    ImageData* out =
            StartOutput(*in, false, "ERROR: K-Mean: Out of memory! (Images).", L"K-Mean Output",
                        "ERROR: K-Mean: Out of memory! Disabling SetupImages.");
    if (!out) return;
    // FilterLayers runs the lambda before it returns, so capturing the images by reference holds.
    FilterLayers(*in, *out, mode_ != 0, copy_,
                 [&](int32_t layer) { kmean_.Cluster(*in, layer, *out, layer); });
}

// ---- HistogramEqualization ----

NodeHistogramEqualization::NodeHistogramEqualization(const std::wstring& iniPath,
                                                     ImageProcessor* owner, PipeCoreIfc* core)
    : FilterNode(1, 1, iniPath, owner, core) {}

void NodeHistogramEqualization::ReadSettings() {
    plat::CriticalSectionLock lock(settingsLock_);
    TessaroNode::ReadSettings();
    if (!iniFile_) return;
    ReadSwitches(L"HistogramEqualization");
    // There is no slider here: a new mode counts from the next Process call, without an
    // ApplySensitivity in between.
    mode_ = iniFile_->ReadInt(L"HistogramEqualization", L"Mode", 0);
}

void NodeHistogramEqualization::Process(bool) {
    ImageData* in = InputImage(GetInput(0));
    if (!in || SkipRejectedObject()) return;
    ImageData* out =
            StartOutput(*in, false, "ERROR: HistogramEqualization: Out of memory! (Images).",
                        L"HistogramEqualization Output",
                        "ERROR: HistogramEqualization: Out of memory! Disabling SetupImages.");
    if (!out) return;
    // Each call sees one layer, so with two layers equalized the same gray value can map to
    // different results in layer 0 and layer 1.
    FilterLayers(*in, *out, mode_ != 0, copy_,
                 [&](int32_t layer) { histo_.Equalize(*in, layer, *out, layer); });
}

// ---- Dilate ----

NodeDilate::NodeDilate(const std::wstring& iniPath, ImageProcessor* owner, PipeCoreIfc* core)
    : FilterNode(1, 1, iniPath, owner, core) {}

void NodeDilate::ReadSettings() {
    plat::CriticalSectionLock lock(settingsLock_);
    TessaroNode::ReadSettings();
    if (!iniFile_) return;
    ReadSwitches(L"Dilate");
    mode_ = iniFile_->ReadInt(L"Dilate", L"Mode", 0);
    // A zero pixel is filled once this many window pixels are non-zero: with the defaults, 3 of
    // the 9 in a 3 x 3 window are enough and 2 are not.
    const int32_t count = iniFile_->ReadInt(L"Dilate", L"NumNonZeros", 3);
    // The helper raises an even size by one, so 4 gives a 5 x 5 window. The threshold is not
    // scaled with it and then counts among 25 pixels instead of 9.
    dilate_.SetSize(iniFile_->ReadInt(L"Dilate", L"Dilate Neighborhood", 3));
    dilate_.SetThreshold(count);
}

void NodeDilate::Process(bool) {
    ImageData* in = InputImage(GetInput(0));
    if (!in || SkipRejectedObject()) return;
    ImageData* out =
            StartOutput(*in, false, "ERROR: Dilate: Out of memory! (Images).", L"Dilate Output",
                        "ERROR: Dilate: Out of memory! Disabling SetupImages.");
    if (!out) return;
    // Reading from the input and writing to the output keeps the pass independent of its order: a
    // pixel filled here does not count as non-zero for its neighbours.
    FilterLayers(*in, *out, mode_ != 0, copy_,
                 [&](int32_t layer) { dilate_.Filter(*in, layer, *out, layer); });
}

// ---- Erode ----

NodeErode::NodeErode(const std::wstring& iniPath, ImageProcessor* owner, PipeCoreIfc* core)
    : FilterNode(1, 1, iniPath, owner, core) {}

void NodeErode::ReadSettings() {
    plat::CriticalSectionLock lock(settingsLock_);
    TessaroNode::ReadSettings();
    if (!iniFile_) return;
    ReadSwitches(L"Erode");
    mode_ = iniFile_->ReadInt(L"Erode", L"Mode", 0);
    // This limit is exclusive, unlike the one of the dilate node: with 3, a non-zero pixel with
    // three zeros in its window stays and one with four is cleared.
    const int32_t count = iniFile_->ReadInt(L"Erode", L"NumZeros", 3);
    erode_.SetSize(iniFile_->ReadInt(L"Erode", L"Erode Neighborhood", 3));
    erode_.SetThreshold(count);
}

void NodeErode::Process(bool) {
    ImageData* in = InputImage(GetInput(0));
    if (!in || SkipRejectedObject()) return;
    ImageData* out =
            StartOutput(*in, false, "ERROR: Erode: Out of memory! (Images).", L"Erode Output",
                        "ERROR: NodeErode: Out of memory! Disabling SetupImages.");
    if (!out) return;
    // When layer 1 is copied it keeps pixels that were cleared in layer 0, so the two layers can
    // differ in where they are zero.
    FilterLayers(*in, *out, mode_ != 0, copy_,
                 [&](int32_t layer) { erode_.Filter(*in, layer, *out, layer); });
}

// ---- Difference ----

NodeDifference::NodeDifference(const std::wstring& iniPath, ImageProcessor* owner,
                               PipeCoreIfc* core)
    : FilterNode(2, 1, iniPath, owner, core) {}

void NodeDifference::ReadSettings() {
    plat::CriticalSectionLock lock(settingsLock_);
    TessaroNode::ReadSettings();
    if (!iniFile_) return;
    ReadSwitches(L"Difference");
    // Only the value 1 subtracts the second layer, whereas the nodes that go through FilterLayers
    // accept any non-zero mode.
    mode_ = iniFile_->ReadInt(L"Difference", L"Mode", 0);
}

// Input 0 is the minuend and gives the output its geometry. The order of the inputs matters
// because negative differences become 0: 500 minus 300 gives 200, but 300 minus 500 gives 0.
void NodeDifference::Process(bool) {
    ImageData* a = InputImage(GetInput(0));
    ImageData* b = InputImage(GetInput(1));
    if (!a || !b || SkipRejectedObject()) return;
    // Input 1 is read at input 0's positions: one that does not reach that far is refused
    // rather than read past its end, and the image counts as not inspected.
    if (!CoversRegion(*a, *b)) {
        TraceText("ERROR: Difference: Input image 2 is smaller than the region of input image 1!");
        ReportLostOutput();
        return;
    }
    ImageData* out = StartOutput(*a, false, nullptr, L"Difference Output", nullptr);
    if (!out) return;
    minus_.Subtract(*a, 0, *b, 0, *out, 0);
    // Both inputs need a second layer, as there would otherwise be nothing to subtract or to
    // subtract from.
    if (a->GetLayers() > 1 && b->GetLayers() > 1 && mode_ == 1)
        minus_.Subtract(*a, 1, *b, 1, *out, 1);
}

// ---- Median ----

NodeMedian::NodeMedian(const std::wstring& iniPath, ImageProcessor* owner, PipeCoreIfc* core)
    : FilterNode(1, 1, iniPath, owner, core) {
    // Starts from the same request as value_ instead of the helper's initial 3. Windows go up to
    // 25 at most, so the size in force is smaller than 100.
    median_.SetSize(100);
}

void NodeMedian::ReadSettings() {
    plat::CriticalSectionLock lock(settingsLock_);
    TessaroNode::ReadSettings();
    if (!iniFile_) return;
    ReadSwitches(L"Median");
    mode_ = iniFile_->ReadInt(L"Median", L"Mode", 0);
    ReadPercentValues(iniFile_, L"Median", L"FilterSize", values_, 3, 100, 200);
}

// value_ keeps the requested size and the trace shows what the helper made of it. Requests above
// 25 do not widen the window any further.
void NodeMedian::ApplySensitivity(double percent) {
    value_ = SliderValueInt(values_[0], values_[1], values_[2], percent);
    const int32_t size = median_.SetSize(value_);
    if (verbose_) TraceFormat("NOTE: Median: FilterSize = %d", size);
}

void NodeMedian::Process(bool) {
    ImageData* in = InputImage(GetInput(0));
    if (!in || SkipRejectedObject()) return;
    // The median writes the inner pixels of the region; a copied layer the whole region.
    int32_t x0 = 0, y0 = 0, x1 = -1, y1 = -1;
    // The box has to come from the size that Filter will use, or the output would be prepared for
    // other pixels than those written. With a 5 x 5 window and region columns 0..99 the inner
    // columns are 2..97. If the window fits nowhere, x1 = -1 makes the box empty.
    if (!GetInnerRegion(*in, median_.GetSize(), x0, y0, x1, y1)) x1 = -1;
    ImageData* out = StartOutputBox(*in, x0, y0, x1, y1, L"Median Output");
    if (!out) return;
    FilterLayers(*in, *out, mode_ != 0, copy_,
                 [&](int32_t layer) { median_.Filter(*in, layer, *out, layer); });
}

// ---- Gauss ----

NodeGauss::NodeGauss(const std::wstring& iniPath, ImageProcessor* owner, PipeCoreIfc* core)
    : FilterNode(1, 1, iniPath, owner, core) {
    // Replaces the size 5 from the class definition, so that the filter and value_ start from the
    // same request of 100.
    gauss_.SetSize(100);
}

void NodeGauss::ReadSettings() {
    plat::CriticalSectionLock lock(settingsLock_);
    TessaroNode::ReadSettings();
    if (!iniFile_) return;
    ReadSwitches(L"Gauss");
    mode_ = iniFile_->ReadInt(L"Gauss", L"Mode", 0);
    // The keys are the same as the median's; the section name keeps the sizes of the two nodes
    // apart.
    ReadPercentValues(iniFile_, L"Gauss", L"FilterSize", values_, 3, 100, 200);
}

// The helper brings the request to an odd size of at most 201, so the trace can show another
// number than value_ holds. Sigma is a sixth of the size: 201 smooths with a sigma of 33.5.
void NodeGauss::ApplySensitivity(double percent) {
    value_ = SliderValueInt(values_[0], values_[1], values_[2], percent);
    const int32_t size = gauss_.SetSize(value_);
    if (verbose_) TraceFormat("NOTE: Gauss: FilterSize = %d", size);
}

void NodeGauss::Process(bool) {
    ImageData* in = InputImage(GetInput(0));
    if (!in || SkipRejectedObject()) return;
    // Without its temporary image the node delivers nothing, as without an output. The
    // second pass reads only what the first wrote, so it is never cleared.
    ImageData* temporary = TakeWorkingImage(*in, nullptr);
    // Nothing is held yet, so a plain return is enough. From here on, a way out of the method has
    // to pass the Release at the end.
    if (!temporary) return;
    temporary->CopyAttributes(*in);
    // Both passes write every pixel of the region, and so does a copy.
    int32_t x0 = 0, y0 = 0, x1 = -1, y1 = -1;
    // The box starts empty, with x0 = 0 past x1 = -1. x1 is set again because a failed call may
    // have left other numbers in the variables.
    if (!GetLayerRegion(*in, x0, y0, x1, y1)) x1 = -1;
    ImageData* out = StartOutputBox(*in, x0, y0, x1, y1, L"Gauss Output");
    // One temporary image serves both layers in turn: layer 1 overwrites the first pass of layer
    // 0, which is finished by then. A failed layer is zeroed line by line with x1 - x0 + 1 values,
    // 10 for columns 10..19, and the test x0 <= x1 keeps an empty box from being filled.
    if (out)
        FilterLayers(*in, *out, mode_ != 0, copy_, [&](int32_t layer) {
            // A layer it could not filter stays 0, as in a cleared image.
            if (!gauss_.Filter(*in, layer, *out, layer, *temporary) && x0 <= x1)
                for (int32_t y = y0; y <= y1; ++y)
                    std::fill_n(out->GetLayer(uint32_t(layer)) + size_t(y) * in->GetWidth() + x0,
                                x1 - x0 + 1, uint16_t(0));
        });
    // Also reached when no output image came, since the temporary one was taken before it.
    temporary->Release();
}

// ---- Wiener ----

NodeWiener::NodeWiener(const std::wstring& iniPath, ImageProcessor* owner, PipeCoreIfc* core)
    : FilterNode(1, 1, iniPath, owner, core) {}

void NodeWiener::ReadSettings() {
    plat::CriticalSectionLock lock(settingsLock_);
    TessaroNode::ReadSettings();
    if (!iniFile_) return;
    ReadSwitches(L"Wiener");
    wiener_.SetSize(iniFile_->ReadInt(L"Wiener", L"Wiener Neighborhood", 3));
    // Channel 0 filters layer 0, 1 filters layer 1, and another value such as 2 filters both. A
    // single-layer image with channel 1 passes through unchanged.
    channel_ = iniFile_->ReadInt(L"Wiener", L"Wiener Channel", 0);
}

// WriteFile comes second so that what the base class put into the ini object goes out with it.
void NodeWiener::CommitSensitivity() {
    TessaroNode::WriteSettings();
    if (iniFile_) iniFile_->WriteFile();
}

void NodeWiener::Process(bool) {
    ImageData* in = InputImage(GetInput(0));
    if (!in || SkipRejectedObject()) return;
    ImageData* out = StartOutput(*in, true, "ERROR: NodeWiener: Out of memory! (Images).",
                                 L"NodeWiener Output",
                                 "ERROR: NodeWiener: Out of memory! Disabling SetupImages.");
    if (!out) return;
    // The copy takes the full image, so a layer that is not filtered keeps its pixels outside the
    // valid region as well.
    if (channel_ == 1)
        CopyWholeLayer(*in, 0, *out);
    else
        wiener_.Filter(*in, 0, *out, 0);
    // Layer 0 is left out for channel 1 alone and layer 1 for channel 0 alone, which is how the
    // remaining values get both filtered.
    if (in->GetLayers() > 1) {
        if (channel_ != 0)
            wiener_.Filter(*in, 1, *out, 1);
        else
            CopyWholeLayer(*in, 1, *out);
    }
}

// ---- BilateralFilter ----

BilateralFilter::BilateralFilter(const std::wstring& iniPath, ImageProcessor* owner,
                                 PipeCoreIfc* core)
    : FilterNode(1, 1, iniPath, owner, core), bilateral_(new Bilateral(3, 2.0, 3.0, false)) {}

// With an ini file the helper is made anew on each call, even if no value changed: its size,
// widths and tables are fixed at construction and it has no setters.
void BilateralFilter::ReadSettings() {
    plat::CriticalSectionLock lock(settingsLock_);
    TessaroNode::ReadSettings();
    if (!iniFile_) return;
    ReadSwitches(L"BilateralFilter");
    filterSize_ = iniFile_->ReadInt(L"BilateralFilter", L"FilterSize", 5);
    strength_ = iniFile_->ReadInt(L"BilateralFilter", L"FilterStrength", 0);
    // Each preset is (gray-value width, spatial width).
    static const double presets[4][2] = {{2, 1}, {3, 2}, {4, 2}, {5, 3.5}};
    // Strength 1 to 4 selects a row, counted from 0, so 2 takes {3, 2}. The default 0, or a number
    // outside that span, takes both widths from the ini file.
    if (strength_ >= 1 && strength_ <= 4) {
        sigmaRange_ = presets[strength_ - 1][0];
        sigmaSpatial_ = presets[strength_ - 1][1];
    } else {
        sigmaRange_ = iniFile_->ReadDouble(L"BilateralFilter", L"SigmaSpatial", 2.0);
        sigmaSpatial_ = iniFile_->ReadDouble(L"BilateralFilter", L"SigmaPhoto", 1.0);
    }
    cross_ = iniFile_->ReadInt(L"BilateralFilter", L"CrossBilateral", 0) != 0;
    // The old helper goes before the new one is made, so that two sets of tables do not sit in
    // memory together. The range table alone covers differences from -65535 to 65535, which is
    // 131,071 doubles or about 1 MB.
    bilateral_.reset();
    // If memory runs out while the helper is built, bilateral_ ends up null; Process takes that as
    // its sign to report the image instead of filtering it.
    try {
        bilateral_.reset(new Bilateral(filterSize_, sigmaRange_, sigmaSpatial_, cross_));
    } catch (const std::bad_alloc&) { bilateral_.reset(); }
}

void BilateralFilter::Process(bool) {
    ImageData* in = InputImage(GetInput(0));
    if (!in || SkipRejectedObject()) return;
    static constexpr char outOfMemory[] = "ERROR: BilateralFilter: Out of memory! (Images).";
    if (!bilateral_) {
        ReportMissing(outOfMemory);
        return;
    }
    ImageData* out = StartOutput(*in, true, outOfMemory, L"BilateralFilter Output",
                                 "ERROR: BilateralFilter: Out of memory! Disabling SetupImages.");
    if (!out) return;
    // This node has no mode that would copy layer 1: where it exists, FilterPair handles both
    // layers in one call.
    if (in->GetLayers() > 1)
        bilateral_->FilterPair(*in, 0, 1, *out, 0, 1);
    else
        bilateral_->Filter(*in, 0, *out, 0);
}

// ---- DiffusionFilter ----

DiffusionFilter::DiffusionFilter(const std::wstring& iniPath, ImageProcessor* owner,
                                 PipeCoreIfc* core)
    : FilterNode(1, 1, iniPath, owner, core) {
    // Virtual dispatch does not reach a further derived class from a constructor, and the
    // qualified name makes that plain. The call is needed because diffusion_ has no initial
    // object.
    DiffusionFilter::ReadSettings();
}

void DiffusionFilter::ReadSettings() {
    plat::CriticalSectionLock lock(settingsLock_);
    TessaroNode::ReadSettings();
    if (!iniFile_) return;
    ReadSwitches(L"DiffusionFilter");
    const double lambda = iniFile_->ReadDouble(L"DiffusionFilter", L"Lambda", 250.0);
    int32_t variant = iniFile_->ReadInt(L"DiffusionFilter", L"Filter Type", 2);
    // A value other than 0 and 1, such as -1 or 7, is folded into 2 and so acts like the default.
    if (variant != 0 && variant != 1) variant = 2;
    // A failed allocation gives null instead of an exception, and reset stores it in place of the
    // old helper. That is enough here because Diffusion holds just two numbers and its constructor
    // allocates nothing.
    diffusion_.reset(new (std::nothrow) Diffusion(variant, lambda));
}

void DiffusionFilter::ApplySensitivity(double percent) {
    plat::CriticalSectionLock lock(settingsLock_);
    // The count is one plus half the percent with the fraction cut off: 0 gives 1, 50 gives 26, 75
    // gives 38 and 100 gives 51. The added one matters, since without a step Process would leave
    // layer 0 of the output unwritten.
    iterations_ = 1 + int32_t(percent / 2);
}

void DiffusionFilter::Process(bool) {
    ImageData* in = InputImage(GetInput(0));
    if (!in || SkipRejectedObject()) return;
    static constexpr char outOfMemory[] = "ERROR: DiffusionFilter: Out of memory! (Images).";
    if (!diffusion_) {
        ReportMissing(outOfMemory);
        return;
    }
    ImageData* temporary = TakeImage(*in, true, outOfMemory);
    if (!temporary) return;
    temporary->CopyAttributes(*in);
    ImageData* out = StartOutput(*in, true, outOfMemory, L"DiffusionFilter Output",
                                 "ERROR: DiffusionFilter: Out of memory! Disabling SetupImages.");
    if (out) {
        // The temporary image holds the source of the next step, because a step reads a pixel's
        // neighbours and must not overwrite them. With two iterations the data goes from the input
        // to the temporary image, to the output, back to the temporary image and to the output
        // again, which then holds the result.
        copy_.Copy(*in, 0, *temporary, 0);
        for (int32_t i = 0; i < iterations_; ++i) {
            diffusion_->Filter(*temporary, 0, *out, 0);
            copy_.Copy(*out, 0, *temporary, 0);
        }
        // Diffusion works on layer 0 alone, so layer 1 is copied once, outside the loop.
        if (in->GetLayers() > 1) copy_.Copy(*in, 1, *out, 1);
    }
    temporary->Release();
}

// ---- KernelFilter ----

NodeKernelFilter::NodeKernelFilter(const std::wstring& iniPath, ImageProcessor* owner,
                                   PipeCoreIfc* core)
    : FilterNode(1, 1, iniPath, owner, core) {}

void NodeKernelFilter::ReadSettings() {
    plat::CriticalSectionLock lock(settingsLock_);
    TessaroNode::ReadSettings();
    if (!iniFile_) return;
    ReadSwitches(L"KernelFilter");
    // Mode and pattern are handed on as read: the helper treats an unknown mode as the minimum and
    // a pattern other than 0 as a line.
    const int32_t mode = iniFile_->ReadInt(L"KernelFilter", L"Kernel Mode", 0);
    const int32_t pattern = iniFile_->ReadInt(L"KernelFilter", L"Kernel Pattern", 0);
    // The window is this many pixels in one direction, not a square; an even size is raised by
    // one, so 4 covers 5 pixels.
    kernel_.SetSize(iniFile_->ReadInt(L"KernelFilter", L"Kernel Size", 3));
    kernel_.SetMode(mode);
    kernel_.SetPattern(pattern);
}

void NodeKernelFilter::Process(bool) {
    ImageData* in = InputImage(GetInput(0));
    if (!in || SkipRejectedObject()) return;
    ImageData* out = StartOutput(*in, true, "ERROR: KernelFilter: Out of memory! (Images).",
                                 L"KernelFilter Output",
                                 "ERROR: KernelFilter: Out of memory! Disabling SetupImages.");
    if (!out) return;
    kernel_.Filter(*in, 0, *out, 0);
    if (in->GetLayers() > 1) copy_.Copy(*in, 1, *out, 1);
}

// ---- OutlierReduction ----

OutlierReduction::OutlierReduction(const std::wstring& iniPath, ImageProcessor* owner,
                                   PipeCoreIfc* core, const NodePorts& ports)
    : FilterNode(ports.inputs > 0 ? ports.inputs : 3,
                 ports.inputCapacity > ports.inputs ? ports.inputCapacity
                                                    : (ports.inputs > 0 ? ports.inputs : 3),
                 1, 1, iniPath, owner, core) {}

void OutlierReduction::ReadSettings() {
    plat::CriticalSectionLock lock(settingsLock_);
    TessaroNode::ReadSettings();
    if (!iniFile_) return;
    ReadSwitches(L"OutlierReduction");
    // With three inputs the default of 2 means that both voters must agree. A minimum of 0 or less
    // lets the whole region pass, and one above the number of voters lets nothing pass.
    minimumDetects_ = iniFile_->ReadInt(L"OutlierReduction", L"MinimumNumberOfDetects", 2);
}

// Works in two sweeps over input 0's region: the inputs from 1 up are counted per pixel, then the
// pixels with enough votes are copied. Input 0 does not vote itself.
void OutlierReduction::Process(bool) {
    static constexpr char outOfMemory[] = "ERROR: OutlierReduction: Out of memory! (Images).";
    static constexpr char setupOutOfMemory[] =
            "ERROR: OutlierReduction: Out of memory! Disabling SetupImages.";
    ImageData* in = InputImage(GetInput(0));
    if (!in || SkipRejectedObject()) return;
    // The votes come from layer 0 of the other inputs and decide for up to two layers of input 0,
    // so both lose the same pixels.
    const int32_t layers = in->GetLayers() > 1 ? 2 : 1;
    ImageData* out = TakeOutputImage(*in, true, true, outOfMemory);
    if (!out) return;
    SetOutput(0, out);
    // Serves as an array of 16-bit counters in input 0's geometry. Votes are added to what it
    // holds, so it has to start at zero. Being an image, it can be offered as a setup image too.
    ImageData* votes = TakeImage(*in, true, outOfMemory);
    if (!votes) return;
    votes->CopyAttributes(*in);
    wchar_t name[256];
    std::swprintf(name, 256, L"%ls TempImage", GetName());
    votes->SetName(name);

    // A failed AddSetupImage shows by enableSetup_ being off afterwards. The earlier value tells
    // this apart from setup having been off all along, where the second call simply runs with it
    // off.
    const bool setup = enableSetup_;
    AddSetupImage(out, *in, L"OutlierReduction Output", setupOutOfMemory);
    if (setup && !enableSetup_) {
        // The second setup image is still tried after the first one failed.
        enableSetup_ = true;
        AddSetupImage(votes, *in, L"OutlierReduction VoteResults", setupOutOfMemory, votes);
        // Switched off whatever the second try brought, so that the first failure still counts
        // afterwards.
        enableSetup_ = false;
    } else {
        AddSetupImage(votes, *in, L"OutlierReduction VoteResults", setupOutOfMemory, votes);
    }

    int32_t x0, y0, x1, y1;
    uint16_t* counters = votes->GetLayer(0);
    // Without a counter layer or a region there is no vote, and the output keeps what
    // TakeOutputImage gave it.
    if (counters && GetLayerRegion(*in, x0, y0, x1, y1)) {
        const size_t w = in->GetWidth();
        for (int32_t i = 1; i < GetInputCount(); ++i) {
            ImageData* voter = InputImage(GetInput(i));
            // A missing input and one without a layer 0 both end as null here, so the test below
            // also guards the later use of *voter.
            const uint16_t* pixels = voter ? voter->GetLayer(0) : nullptr;
            if (!pixels) {
                TraceText("ERROR: OutlierReduction: Input Image is empty");
                // A skipped voter does not lower the required count: with three inputs and a
                // minimum of 2, one empty voter means that no pixel passes.
                continue;
            }
            // Voters are read at input 0's positions: one that does not reach that far
            // casts no votes instead of being read past its end.
            if (!CoversRegion(*in, *voter)) {
                TraceFormat("ERROR: OutlierReduction: Input Image %d is smaller than the region "
                            "of the input image!",
                            int(i));
                continue;
            }
            for (int32_t y = y0; y <= y1; ++y) {
                // w is input 0's width for the voter as well, matching how CoversRegion checked
                // it. Being a size_t, it also makes the offset a size_t.
                const uint16_t* row = pixels + y * w;
                uint16_t* count = counters + y * w;
                // A non-zero pixel adds one vote whatever its gray value, so 1 and 4000 count the
                // same.
                for (int32_t x = x0; x <= x1; ++x) count[x] += row[x] != 0;
            }
        }
        for (int32_t layer = 0; layer < layers; ++layer) {
            const uint16_t* src = in->GetLayer(layer);
            uint16_t* dst = out->GetLayer(layer);
            if (!src || !dst) continue;
            for (int32_t y = y0; y <= y1; ++y) {
                const size_t row = y * w;
                // The count is widened to a signed number first, so a negative minimum compares as
                // negative. Pixels short of votes are not written and stay as the output image
                // came.
                for (int32_t x = x0; x <= x1; ++x)
                    if (int32_t(counters[row + x]) >= minimumDetects_) dst[row + x] = src[row + x];
            }
        }
    }
    votes->Release();
}

// ---- Registration ----

namespace {

// Gives constructors with three parameters the four-parameter form that the registration takes.
// The ports are dropped because these nodes fix their input and output counts themselves.
template <class T>
TessaroNode* Create(const std::wstring& iniPath, ImageProcessor* owner, PipeCoreIfc* core,
                    const NodePorts&) {
    return new T(iniPath, owner, core);
}

// Needed apart from the template because this node takes its input count from the ports.
TessaroNode* CreateOutlierReduction(const std::wstring& iniPath, ImageProcessor* owner,
                                    PipeCoreIfc* core, const NodePorts& ports) {
    return new OutlierReduction(iniPath, owner, core, ports);
}

}  // namespace

// The strings are the keys of the node-type table; renaming a C++ class must leave its string as
// it is.
void RegisterFilterNodes() {
    RegisterNodeClass(L"NodeKMean", &Create<NodeKMean>);
    RegisterNodeClass(L"NodeHistogramEqualization", &Create<NodeHistogramEqualization>);
    RegisterNodeClass(L"NodeDilate", &Create<NodeDilate>);
    RegisterNodeClass(L"NodeErode", &Create<NodeErode>);
    RegisterNodeClass(L"NodeDifference", &Create<NodeDifference>);
    RegisterNodeClass(L"NodeMedian", &Create<NodeMedian>);
    RegisterNodeClass(L"NodeGauss", &Create<NodeGauss>);
    RegisterNodeClass(L"NodeWiener", &Create<NodeWiener>);
    RegisterNodeClass(L"BilateralFilter", &Create<BilateralFilter>);
    RegisterNodeClass(L"DiffusionFilter", &Create<DiffusionFilter>);
    RegisterNodeClass(L"NodeKernelFilter", &Create<NodeKernelFilter>);
    RegisterNodeClass(L"OutlierReduction", &CreateOutlierReduction);
}
