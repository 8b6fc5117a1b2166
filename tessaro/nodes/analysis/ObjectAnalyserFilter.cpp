/*
 * Splits an image into two outputs: one with the used objects' boxes blanked to 0, the other with
 * nothing but those boxes. Process creates and attaches both images first, lets the base class
 * judge the objects, and fills in the pixels last, because the boxes come from the base's objects_
 * and IsUsed. The boxes are widened by margins from the settings and then swept line by line from
 * top to bottom. The box, span and line buffers are members reused from image to image, so one
 * node can work on one image at a time.
 */
#include "tessaro/nodes/analysis/ObjectAnalyserFilter.h"

#include <algorithm>
#include <cstddef>
#include <typeinfo>
#include <utility>

#include "Base/CpuFeatures.h"
#include "Base/EventCodes.h"
#include "Base/Trace.h"
#include "IniManager/IniFile.h"
#include "platform/simd/Simd.h"
#include "tessaro/core/records/DecoratedObjectInfo.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/records/ObjectInfo.h"
#include "tessaro/core/records/ObjectInfoList.h"
#include "tessaro/core/records/SetupImage.h"
#include "tessaro/core/records/TessaroResourceServer.h"
#include "tessaro/nodes/filters/StreamStores.h"
#include "tessaro/pipe/Pipe.h"
#include "tessaro/pipe/PipeHost.h"

// The qualified call runs this class's ReadSettings; an override in a further derived class is not
// reached during construction.
ObjectAnalyserFilter::ObjectAnalyserFilter(const std::wstring& iniPath, ImageProcessor* owner,
                                           PipeCoreIfc* core)
    : ObjectAnalyser(2, 2, iniPath, owner, core) {
    ObjectAnalyserFilter::ReadSettings();
}

TessaroNode* ObjectAnalyserFilter::Create(const std::wstring& iniPath, ImageProcessor* owner,
                                          PipeCoreIfc* core, const NodePorts&) {
    return new ObjectAnalyserFilter(iniPath, owner, core);
}

const std::type_info& ObjectAnalyserFilter::GetInputType(int input) {
    return input == 1 ? typeid(ImageData) : typeid(ObjectInfoList);
}

bool ObjectAnalyserFilter::HasOutputType(int output, const std::type_info& type) {
    return (output == 0 || output == 1) && type == typeid(ImageData);
}

// Without an ini file the margins and the setup flag keep their previous values.
void ObjectAnalyserFilter::ReadSettings() {
    ObjectAnalyser::ReadSettings();
    if (!iniFile_) return;
    const wchar_t* s = L"ObjectAnalyserFilter";
    auto margin = [&](const wchar_t* key) {
        // Negative entries become 0 and large ones stop at 65535 (-5 gives 0, 70000 gives 65535),
        // so the value fits the unsigned margins and adding it to a pixel coordinate cannot wrap.
        return uint32_t(std::clamp(iniFile_->ReadInt(s, key, 0), 0, 65535));
    };
    enableSetup_ = iniFile_->ReadInt(s, L"EnableSetup", 0) != 0;
    north_ = margin(L"NorthFilterPixels");
    south_ = margin(L"SouthFilterPixels");
    east_ = margin(L"EastFilterPixels");
    west_ = margin(L"WestFilterPixels");
}

// Works with two references per output image: the one from the resource server is held until the
// pixels are written and released at the end, the one from AddRef goes along with SetOutput.
void ObjectAnalyserFilter::Process(bool learning) {
    auto* in = dynamic_cast<ImageData*>(GetInput(1));
    TessaroResourceServer* pools = core_ ? core_->GetResourceServer() : nullptr;
    // Every pixel of both is written below: no clearing first.
    ImageData* without = in && pools ? pools->GetImageLikeToFill(*in) : nullptr;
    ImageData* only = in && pools ? pools->GetImageLikeToFill(*in) : nullptr;
    // An input 1 that is absent or not an ImageData, or a missing resource server, ends here as
    // well, since both pointers are then null. One image may exist without the other, hence the
    // separate releases. The base class's judging does not run on this path.
    if (!without || !only) {
        if (without) without->Release();
        if (only) only->Release();
        TraceText("ERROR: ObjectAnalyserFilter: Out of memory! (Images).");
        RaiseEvent(EVENT_OUT_OF_MEMORY);
        // Unjudged, the product must not pass.
        ReportLostOutput();
        return;
    }
    // The output names follow the node's; made again only when it changed (no allocation
    // per image).
    if (outputNamesOf_ != GetName()) {
        outputNamesOf_ = GetName();
        withoutName_ = outputNamesOf_ + L" Output - without objects";
        onlyName_ = outputNamesOf_ + L" Output - objects only";
    }
    without->CopyAttributes(*in);
    without->SetName(withoutName_.c_str());
    only->CopyAttributes(*in);
    // As from a cleared image: no belt positions without the input's, view slot 0.
    if (!std::as_const(*in).GetBeltPositions() && only->GetBeltPositions())
        std::fill_n(only->GetBeltPositions(), only->GetLines(), -1);
    only->slotIndex = 0;
    only->SetName(onlyName_.c_str());
    only->AddRef();
    without->AddRef();
    SetOutput(0, without);
    SetOutput(1, only);

    ImageInfo* current = CurrentImage();
    // The setup images are attached before the pixels exist; WriteOutputs fills these in later in
    // the same call.
    if (enableSetup_ && Pipe::GetImageMode() == 2 && current) {
        ImageData* target = current->GetImage(in->viewIndex);
        SetupImage* a = pools->GetSetupImage(without);
        SetupImage* b = a ? pools->GetSetupImage(only) : nullptr;
        // Both setup images are attached or neither. A failure turns the setup output off until
        // ReadSettings runs again, but judging and the two normal outputs carry on.
        if (!a || !b || !target) {
            if (a) a->Release();
            if (b) b->Release();
            TraceText("ERROR: ObjectAnalyserFilter: Out of memory! Disabling SetupImages.");
            RaiseEvent(EVENT_OUT_OF_MEMORY);
            enableSetup_ = false;
        } else {
            for (auto [su, name] : {std::pair{a, L"ObjectAnalyserFilter Output - without objects"},
                                    std::pair{b, L"ObjectAnalyserFilter Output - objects only"}}) {
                su->name = name;
                su->operatorIndex = operatorIndex_;
                su->text = GetOperatorName();
                target->AddSetupImage(su);
            }
        }
    }

    // Has to run before WriteOutputs, which takes its boxes from objects_ and IsUsed.
    ObjectAnalyser::Process(learning);

    WriteOutputs(*in, *without, *only);
    without->Release();
    only->Release();
}

// Sweeps the lines with the set of boxes that cover the current one. On layer 0 each pixel goes to
// one output and a 0 to the other. Box and span ends are inclusive throughout, hence the many + 1.
void ObjectAnalyserFilter::WriteOutputs(const ImageData& in, ImageData& without,
                                        ImageData& only) {
    const uint32_t width = in.GetWidth(), lines = in.GetLines(), layers = in.GetLayers();
    if (width == 0 || lines == 0 || !in.GetLayer(0)) return;
    // The used boxes with their margins, cut at the region's end (and the image's).
    int32_t firstCol, firstLn, lastCol, lastLn;
    without.GetRegion(firstCol, firstLn, lastCol, lastLn);
    boxes_.clear();
    for (DecoratedObjectInfo* d : objects_) {
        const ObjectInfo* o = d->GetObjectInfo();
        if (!o || !IsUsed(*d)) continue;
        const uint32_t left = uint32_t(o->left), top = uint32_t(o->top);
        // The comparison guards the unsigned subtraction: left 10 with margin 3 gives 7, while
        // left 3 with margin 5 gives 0 instead of wrapping to a huge column.
        const uint32_t x0 = left <= west_ ? 0 : left - west_;
        const uint32_t y0 = top <= north_ ? 0 : top - north_;
        // With right 95, a margin of 10, a region ending at 200 and a width of 100, the box ends
        // at column 99.
        const uint32_t x1 = std::min({uint32_t(o->right) + east_, uint32_t(lastCol), width - 1});
        const uint32_t y1 = std::min({uint32_t(o->bottom) + south_, uint32_t(lastLn), lines - 1});
        // A box that starts beyond the region or the image comes out with its start after its end
        // and is dropped. The line loop relies on x0 <= x1 < width for its copies.
        if (x0 <= x1 && y0 <= y1) boxes_.push_back({x0, x1, y0, y1});
    }
    // Sorted by first line, so the sweep can take up boxes with one index that only moves forward.
    std::sort(boxes_.begin(), boxes_.end(),
              [](const Box& a, const Box& b) { return a.y0 < b.y0; });
    // Allocates again only when the width changes. zeroLine_ is never written afterwards and must
    // stay all 0, as it is the source for blank lines; the other two are overwritten in full
    // before each use.
    if (zeroLine_.size() != width) {
        cutLine_.assign(width, 0);
        keepLine_.assign(width, 0);
        zeroLine_.assign(width, 0);
    }
    // Decided once from the pixel count of a layer and used for all layers; the store fence at the
    // end depends on it.
    const bool stream = streamstores::StreamsLayer(size_t(width) * lines);
    const uint16_t* zero = zeroLine_.data();
    const uint16_t* src = in.GetLayer(0);
    uint16_t* cut = without.GetLayer(0);
    uint16_t* keep = only.GetLayer(0);
    active_.clear();
    size_t next = 0;
    for (uint32_t y = 0; y < lines; ++y) {
        for (; next < boxes_.size() && boxes_[next].y0 == y; ++next)
            active_.push_back(uint32_t(next));
        for (size_t i = 0; i < active_.size();) {
            // Removes a finished box by moving the last one into its place. The index stays put,
            // because the moved box still has to be checked.
            if (boxes_[active_[i]].y1 < y) {
                active_[i] = active_.back();
                active_.pop_back();
            } else {
                ++i;
            }
        }
        const size_t row = size_t(y) * width;
        if (active_.empty()) {
            streamstores::Copy(cut + row, src + row, width, stream);
            streamstores::Copy(keep + row, zero, width, stream);
            continue;
        }
        // The line's boxes as sorted, joined runs.
        spans_.clear();
        for (uint32_t b : active_) spans_.push_back({boxes_[b].x0, boxes_[b].x1});
        // active_ is ordered by arrival and shuffled by removals, so the spans need their own sort
        // by column.
        std::sort(spans_.begin(), spans_.end(),
                  [](const Span& a, const Span& b) { return a.x0 < b.x0; });
        const uint16_t* s = src + row;
        uint32_t x = 0;
        size_t k = 0;
        while (k < spans_.size()) {
            const uint32_t a = spans_[k].x0;
            uint32_t b = spans_[k].x1;
            // Joins overlapping and directly adjacent spans: 10..20 and 21..30 become 10..30,
            // while a span from 22 would start a new run. The maximum matters for nested spans:
            // 10..40 followed by 15..20 must still end at 40.
            for (++k; k < spans_.size() && spans_[k].x0 <= b + 1; ++k)
                b = std::max(b, spans_[k].x1);
            // x is the first column not yet written. For a run 10..30, columns 0..9 go to the cut
            // line and are 0 in the keep line, columns 10..30 the other way round, and x moves to
            // 31.
            std::copy(s + x, s + a, cutLine_.data() + x);
            std::fill(keepLine_.data() + x, keepLine_.data() + a, uint16_t(0));
            std::fill(cutLine_.data() + a, cutLine_.data() + b + 1, uint16_t(0));
            std::copy(s + a, s + b + 1, keepLine_.data() + a);
            x = b + 1;
        }
        // The rest after the last run; empty when that run reaches the last column, as x then
        // equals width.
        std::copy(s + x, s + width, cutLine_.data() + x);
        std::fill(keepLine_.data() + x, keepLine_.data() + width, uint16_t(0));
        streamstores::Copy(cut + row, cutLine_.data(), width, stream);
        streamstores::Copy(keep + row, keepLine_.data(), width, stream);
    }
    // Further layers: the input's in one output, nothing in the other.
    for (uint32_t layer = 1; layer < layers; ++layer) {
        const uint16_t* from = in.GetLayer(layer);
        uint16_t* to = without.GetLayer(layer);
        uint16_t* none = only.GetLayer(layer);
        for (uint32_t y = 0; y < lines; ++y) {
            const size_t row = size_t(y) * width;
            streamstores::Copy(to + row, from + row, width, stream);
            streamstores::Copy(none + row, zero, width, stream);
        }
    }
#if !TESSARO_PORTABLE_LOOPS
    // Later readers of the streamed pixels, on any thread, see them.
    if (stream) simd::FenceStores();
#endif
}
