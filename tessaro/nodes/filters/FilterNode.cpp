/*
 * What the filter nodes have in common is done here, from reloading settings to handing out
 * images. A reload and a running image exclude each other through settingsLock_, which
 * OnIniFileChanged and Execute both take. Output images come from the core's resource server,
 * receive the input's attributes in NameOutput and, when missing, are reported through
 * ReportMissing. Setup images are an extra: if one cannot be made, enableSetup_ is cleared and the
 * node's output is unaffected. ImageFilter adds rectangles read from the settings, which are
 * placed relative to a region and clipped to it.
 */
#include "tessaro/nodes/filters/FilterNode.h"

#include <algorithm>
#include <cwchar>
#include <memory>
#include <new>
#include <utility>

#include "Base/Trace.h"
#include "IniManager/IniFile.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/records/ObjectInfo.h"
#include "tessaro/core/records/ObjectInfoList.h"
#include "tessaro/core/records/SetupImage.h"
#include "tessaro/core/records/TessaroResourceServer.h"
#include "tessaro/nodes/filters/ImageHelpers.h"
#include "tessaro/pipe/Controller.h"
#include "tessaro/pipe/ImageProcessor.h"
#include "tessaro/pipe/Pipe.h"
#include "tessaro/pipe/PipeHost.h"

// Two straight lines meet at v50, and the values may fall as well as rise. With 100, 200 and 1000,
// s = 25 gives 150 and s = 75 gives 1000 - 16 * 25 = 600. The differences are taken as signed
// numbers, so a falling slope does not wrap.
uint16_t SliderValue(uint16_t v0, uint16_t v50, uint16_t v100, double s) {
    double v;
    if (s <= 50.0)
        v = v0 + double(int32_t(v50) - int32_t(v0)) / 50.0 * s;
    else
        v = v100 - double(int32_t(v100) - int32_t(v50)) / 50.0 * (100.0 - s);
    return uint16_t(int32_t(v));
}

// The differences are widened to 64 bits because two int32_t values can lie further apart than an
// int32_t can hold. The clamp keeps the final conversion defined for a slider value outside 0 to
// 100.
int32_t SliderValueInt(int32_t v0, int32_t v50, int32_t v100, double s) {
    double v;
    if (s <= 50.0)
        v = v0 + double(int64_t(v50) - v0) / 50.0 * s;
    else
        v = v100 - double(int64_t(v100) - v50) / 50.0 * (100.0 - s);
    return int32_t(std::clamp(v, -2147483648.0, 2147483647.0));
}

uint16_t ClampMiddleValue(uint16_t v0, uint16_t v50, uint16_t v100) {
    // The outer values may come in either order, and std::clamp needs its lower bound first. With
    // v0 = 300 and v100 = 100, a v50 of 500 becomes 300.
    return std::clamp(v50, std::min(v0, v100), std::max(v0, v100));
}

uint32_t ContrastFromObjects(const ObjectInfoList* objects) {
    if (!objects || objects->GetEntries().empty()) return 0;
    uint32_t m = 0;
    // Null entries are passed over. Minima of 12 and 40 give 41, while a list of nothing but null
    // entries gives 1, not 0.
    for (const ObjectInfo* o : objects->GetEntries())
        if (o) m = std::max(m, uint32_t(o->greyMin));
    return m + 1;
}

const std::type_info& FilterNode::GetInputType(int) { return typeid(ImageData); }

bool FilterNode::HasOutputType(int output, const std::type_info& type) {
    return output == 0 && type == typeid(ImageData);
}

void FilterNode::OnIniFileChanged(IniFile*, void*) {
    // Between two images, as every node: a node with value descriptions (the chemical-lean
    // values) replaces them here, and the statistic stage may still read the old ones.
    bool read = false;
    BetweenImages([&] {
        if (!CheckSettings()) return;  // refused: the old settings stay, the images are rejected
        // ImageFilter::ReadSettings takes this lock again inside the call below, so it must let
        // the same thread enter twice.
        plat::CriticalSectionLock lock(settingsLock_);
        ReadSettings();
        if (sensitivity_ < 0.0 || sensitivity_ > 100.0) sensitivity_ = 50.0;
        // The slider is applied after the read because it maps the values just read. A stored
        // sensitivity outside 0 to 100 has been replaced by the middle position.
        ApplySensitivity(sensitivity_);
        read = true;
    });
    // The GUI is told after the lock is released, and not at all when the settings were refused.
    if (read) NotifyGui();
}

void FilterNode::Execute() {
    plat::CriticalSectionLock lock(settingsLock_);
    // The graph's pool, for as many bands as the graph's share of the processors among the
    // graphs of the process that run an image now (the other lanes keep the rest busy). A
    // node outside a graph keeps its caller's bands.
    Controller* controller = GetController();
    if (!controller) {
        TessaroNode::Execute();
        return;
    }
    const int32_t processors = core_ ? core_->GetProcessorCount() : 1;
    // Eight processors and three running graphs give a share of 2, so lines are split; with eight
    // graphs the share is 1 and they are not. The lower limit of 1 guards the division when no
    // graph is counted as running.
    const int32_t share = processors / std::max(Controller::RunningGraphs(), int32_t(1));
    bands_.Attach(&controller->GetPool(), share > 1, share);
    // The scope must outlive the call below, since the bands are meant for the helpers that run
    // within it.
    LineBands::Scope scope(&bands_);
    TessaroNode::Execute();
}

bool FilterNode::SkipRejectedObject() const {
    // Without an owner or a current image info the object counts as not rejected, so the node
    // works on it.
    if (!disabledOnRejects_ || !owner_) return false;
    const ImageInfo* image = owner_->GetCurrentInfo();
    return image && image->rejected;
}

ImageData* FilterNode::TakeImage(const ImageData& model, bool clear, const char* outOfMemoryText) {
    TessaroResourceServer* pools = core_ ? core_->GetResourceServer() : nullptr;
    // A node without a core or resource server ends in the same report as an exhausted pool, so
    // callers have one failure to handle: null.
    ImageData* image = pools ? pools->GetImageLike(model, clear) : nullptr;
    if (!image) ReportMissing(outOfMemoryText);
    return image;
}

ImageData* FilterNode::TakeWorkingImage(const ImageData& model, const char* outOfMemoryText) {
    TessaroResourceServer* pools = core_ ? core_->GetResourceServer() : nullptr;
    ImageData* image = pools ? pools->GetImageLikeToFill(model) : nullptr;
    if (!image) ReportMissing(outOfMemoryText);
    return image;
}

void FilterNode::ReportMissing(const char* outOfMemoryText) {
    if (outOfMemoryText) TraceText(outOfMemoryText);
    RaiseEvent(EVENT_OUT_OF_MEMORY);
    ReportLostOutput();
}

ImageData* FilterNode::StartOutput(const ImageData& input, bool named, const char* imagesText,
                                   const wchar_t* setupName, const char* setupText) {
    ImageData* output = TakeOutputImage(input, true, named, imagesText);
    if (!output) return nullptr;
    SetOutput(0, output);
    // The output is already set here, so a setup image that fails costs the display and not the
    // result.
    AddSetupImage(output, input, setupName, setupText);
    return output;
}

ImageData* FilterNode::StartOutputBox(const ImageData& input, int32_t x0, int32_t y0, int32_t x1,
                                      int32_t y1, const wchar_t* setupName) {
    // An empty box, such as x0 = 5 with x1 = 4, means that no helper will write anything, so the
    // image has to be cleared whole.
    if (x0 > x1 || y0 > y1) return StartOutput(input, false, nullptr, setupName, nullptr);
    ImageData* output = TakeOutputImage(input, false, false, nullptr);
    if (!output) return nullptr;
    // As a cleared image, no slot: an image the pool hands to a writer that does not fill it
    // whole is 0 already (its last release emptied what its writers reached), so filling
    // outside the box again only costs time.
    output->slotIndex = 0;
    SetOutput(0, output);
    AddSetupImage(output, input, setupName, nullptr);
    return output;
}

ImageData* FilterNode::TakeOutputImage(const ImageData& input, bool clear, bool named,
                                       const char* outOfMemoryText) {
    return NameOutput(TakeImage(input, clear, outOfMemoryText), input, named);
}

ImageData* FilterNode::TakeOutputImageToFill(const ImageData& input, bool named,
                                             const char* outOfMemoryText) {
    TessaroResourceServer* pools = core_ ? core_->GetResourceServer() : nullptr;
    ImageData* image = pools ? pools->GetImageLikeToFill(input) : nullptr;
    if (!image) ReportMissing(outOfMemoryText);
    return NameOutput(image, input, named);
}

ImageData* FilterNode::NameOutput(ImageData* output, const ImageData& input, bool named) {
    // Null passes straight through, which lets callers wrap the taking of an image directly; the
    // failure has been reported by then.
    if (!output) return nullptr;
    output->CopyAttributes(input);
    if (named) {
        wchar_t name[256];
        std::swprintf(name, 256, L"%ls Output", GetName());
        output->SetName(name);
    }
    return output;
}

void FilterNode::AddSetupImage(ImageData* image, const ImageData& input, const wchar_t* name,
                               const char* outOfMemoryText, ImageData* reference) {
    if (!enableSetup_ || Pipe::GetImageMode() != 2 || !image || !owner_) return;
    ImageInfo* current = owner_->GetCurrentInfo();
    ImageData* acquired = current ? current->GetImage(input.viewIndex) : nullptr;
    // No acquired image for this view means there is nothing to attach to. That is no failure, so
    // setup images stay switched on.
    if (!acquired) return;
    SetupImage* setupImage = new (std::nothrow) SetupImage(image);
    if (!setupImage) {
        if (outOfMemoryText) TraceText(outOfMemoryText);
        RaiseEvent(EVENT_OUT_OF_MEMORY);
        // StartOverlay reads this flag right after its call to learn whether the attachment
        // failed.
        enableSetup_ = false;
        return;
    }
    // The labels are optional: if memory runs out while they are copied, the setup image is still
    // attached without them.
    try {
        setupImage->name = name;
        setupImage->text = GetOperatorName();
    } catch (const std::bad_alloc&) {}
    setupImage->operatorIndex = GetOperatorIndex();
    setupImage->value = GetOperatorId();
    if (reference) setupImage->SetReferenceImage(reference);
    acquired->AddSetupImage(setupImage);
}

// Without a settings file both switches keep their values. A successful read also turns setup
// images on again after a failure had switched them off.
void FilterNode::ReadSwitches(const wchar_t* section) {
    if (!iniFile_) return;
    enableSetup_ = iniFile_->ReadInt(section, L"EnableSetup", 0) != 0;
    disabledOnRejects_ = iniFile_->ReadInt(section, L"DisabledOnRejects", 0) != 0;
}

ImageFilter::ImageFilter(int32_t inputs, int32_t outputs, const std::wstring& iniPath,
                         ImageProcessor* owner, PipeCoreIfc* core)
    : FilterNode(inputs, outputs, iniPath, owner, core) {}

ImageFilter::ImageFilter(int32_t inputs, int32_t inputCapacity, int32_t outputs,
                         int32_t outputCapacity, const std::wstring& iniPath, ImageProcessor* owner,
                         PipeCoreIfc* core)
    : FilterNode(inputs, inputCapacity, outputs, outputCapacity, iniPath, owner, core) {}

void ImageFilter::ReadSettings() {
    // A reload from the file's notification must wait for a running image.
    plat::CriticalSectionLock lock(settingsLock_);
    TessaroNode::ReadSettings();
    if (!iniFile_) return;
    ReadSwitches(L"ImageFilter");
    const int32_t n = std::max(iniFile_->GetKeyCount(L"Templates"), 0);
    // The vector is rebuilt only when the number of templates changes. templateCount_ stays 0
    // until the resize has succeeded, so it never exceeds the number of templates held; after a
    // failure the node has none.
    if (n != templateCount_) {
        templates_.clear();
        templateCount_ = 0;
        try {
            templates_.resize(size_t(n));
            templateCount_ = n;
        } catch (const std::bad_alloc&) {
            templates_.clear();
            TraceText("ERROR: ImageFilter: Out of memory!");
            RaiseEvent(EVENT_OUT_OF_MEMORY);
            return;
        }
    }
    for (int32_t i = 0; i < n; ++i) {
        // The keys of the Templates section are themselves the names of the sections that hold the
        // rectangles.
        const wchar_t* section = iniFile_->GetKeyName(L"Templates", i);
        Template& t = templates_[size_t(i)];
        // Resetting first keeps edges of an earlier read from surviving. An entry without a name
        // is left with the default edges, 0 to 65535.
        t = Template{};
        if (!section) continue;
        t.left = iniFile_->ReadInt(section, L"Left", 0);
        t.top = iniFile_->ReadInt(section, L"Top", 0);
        t.right = iniFile_->ReadInt(section, L"Right", 65535);
        t.bottom = iniFile_->ReadInt(section, L"Bottom", 65535);
    }
}

bool ImageFilter::GetTemplateRect(int32_t index, uint32_t l, uint32_t t, uint32_t r, uint32_t b,
                                  uint32_t& left, uint32_t& top, uint32_t& right,
                                  uint32_t& bottom) const {
    if (index < 0 || index >= templateCount_) return false;
    const Template& tp = templates_[size_t(index)];
    // Template edges count from the region's upper left corner. For columns 100 to 299, a template
    // from 50 to 65535 becomes 150 to 65635 and is clipped to 150 to 299; one starting at 300
    // lands on 400 and misses. The outputs are meaningful only when the result is true, as they
    // are written before the test.
    left = l + uint32_t(tp.left);
    top = t + uint32_t(tp.top);
    right = l + uint32_t(tp.right);
    bottom = t + uint32_t(tp.bottom);
    if (!(right >= l && left <= r && top <= b && bottom >= t)) return false;
    left = std::max(left, l);
    top = std::max(top, t);
    right = std::min(right, r);
    bottom = std::min(bottom, b);
    return true;
}

void ImageFilter::WarnSmallTemplates(int64_t lines, int64_t columns, const char* why) const {
    for (int32_t i = 0; i < templateCount_; ++i) {
        const Template& t = templates_[size_t(i)];
        const int64_t tall = int64_t(t.bottom) - t.top + 1, wide = int64_t(t.right) - t.left + 1;
        if (tall <= 0 || wide <= 0 || (tall >= lines && wide >= columns)) continue;
        const wchar_t* name = iniFile_ ? iniFile_->GetKeyName(L"Templates", i) : nullptr;
        TraceFormat("WARNING: %S: template %S (columns %d to %d, lines %d to %d) is smaller than "
                    "%lld lines by %lld columns (%s): the node never judges its area!",
                    GetName(), name ? name : L"?", t.left, t.right, t.top, t.bottom,
                    static_cast<long long>(lines), static_cast<long long>(columns), why);
    }
}

void ImageFilter::DrawFrame(ImageData& image, int32_t firstLine, int32_t lastLine,
                            int32_t firstColumn, int32_t lastColumn, uint16_t value, bool layer1) {
    const int32_t w = int32_t(image.GetWidth());
    // Clipping moves an edge onto the image border instead of dropping it: at a width of 640, a
    // last column of 700 is drawn at 639. It also keeps every write below inside the layer.
    firstColumn = std::max(firstColumn, 0);
    firstLine = std::max(firstLine, 0);
    lastColumn = std::min(lastColumn, w - 1);
    lastLine = std::min(lastLine, int32_t(image.GetLines()) - 1);
    if (firstColumn > lastColumn || firstLine > lastLine) return;
    const uint32_t layers = layer1 && image.GetLayers() == 2 ? 2 : 1;
    for (uint32_t layer = 0; layer < layers; ++layer) {
        uint16_t* p = image.GetLayer(layer);
        if (!p) continue;
        // The end pointer of a fill is exclusive, hence the + 1 that takes in the last column.
        std::fill(p + size_t(firstLine) * w + firstColumn,
                  p + size_t(firstLine) * w + lastColumn + 1, value);
        std::fill(p + size_t(lastLine) * w + firstColumn, p + size_t(lastLine) * w + lastColumn + 1,
                  value);
        for (int32_t y = firstLine; y <= lastLine; ++y) {
            p[size_t(y) * w + firstColumn] = value;
            p[size_t(y) * w + lastColumn] = value;
        }
    }
}

ImageData* FilterNode::StartOverlay(const ImageData& input, const ImageData& output,
                                    const wchar_t* name, const char* outOfMemoryText,
                                    const wchar_t* imageName) {
    if (!enableSetup_ || Pipe::GetImageMode() != 2) return nullptr;
    TessaroResourceServer* pools = core_ ? core_->GetResourceServer() : nullptr;
    ImageData* overlay = pools ? pools->GetImageLike(output, true) : nullptr;
    if (!overlay) {
        if (outOfMemoryText) TraceText(outOfMemoryText);
        RaiseEvent(EVENT_OUT_OF_MEMORY);
        enableSetup_ = false;
        return nullptr;
    }
    overlay->CopyAttributes(output);
    overlay->SetName(imageName ? imageName : name);
    AddSetupImage(overlay, input, name, outOfMemoryText, const_cast<ImageData*>(&input));
    // AddSetupImage returns nothing, so the cleared flag is the sign that no setup image could be
    // made. The overlay then goes back here, and the caller draws none.
    if (!enableSetup_) {
        overlay->Release();
        return nullptr;
    }
    return overlay;
}
