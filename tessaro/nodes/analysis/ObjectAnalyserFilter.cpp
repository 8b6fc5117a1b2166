#include "tessaro/nodes/analysis/ObjectAnalyserFilter.h"

#include <algorithm>
#include <typeinfo>
#include <utility>

#include "Base/EventCodes.h"
#include "Base/Trace.h"
#include "IniManager/IniFile.h"
#include "tessaro/core/records/DecoratedObjectInfo.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/records/ObjectInfo.h"
#include "tessaro/core/records/ObjectInfoList.h"
#include "tessaro/core/records/SetupImage.h"
#include "tessaro/core/records/TessaroResourceServer.h"
#include "tessaro/pipe/Pipe.h"
#include "tessaro/pipe/PipeHost.h"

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

void ObjectAnalyserFilter::ReadSettings() {
    ObjectAnalyser::ReadSettings();
    if (!iniFile_) return;
    const wchar_t* s = L"ObjectAnalyserFilter";
    auto margin = [&](const wchar_t* key) {
        return uint32_t(std::clamp(iniFile_->ReadInt(s, key, 0), 0, 65535));
    };
    enableSetup_ = iniFile_->ReadInt(s, L"EnableSetup", 0) != 0;
    north_ = margin(L"NorthFilterPixels");
    south_ = margin(L"SouthFilterPixels");
    east_ = margin(L"EastFilterPixels");
    west_ = margin(L"WestFilterPixels");
}

void ObjectAnalyserFilter::Process(bool learning) {
    auto* in = dynamic_cast<ImageData*>(GetInput(1));
    TessaroResourceServer* pools = core_ ? core_->GetResourceServer() : nullptr;
    // The copy below overwrites every pixel: no clearing first.
    ImageData* without = in && pools ? pools->GetImageLike(*in, false) : nullptr;
    ImageData* only = in && pools ? pools->GetImageLike(*in, true) : nullptr;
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
    without->CopyData(*in);
    without->SetName(withoutName_.c_str());
    only->CopyAttributes(*in);
    only->SetName(onlyName_.c_str());
    only->AddRef();
    without->AddRef();
    SetOutput(0, without);
    SetOutput(1, only);

    ImageInfo* current = CurrentImage();
    if (enableSetup_ && Pipe::GetImageMode() == 2 && current) {
        ImageData* target = current->GetImage(in->viewIndex);
        SetupImage* a = pools->GetSetupImage(without);
        SetupImage* b = a ? pools->GetSetupImage(only) : nullptr;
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

    ObjectAnalyser::Process(learning);

    int32_t firstCol, firstLn, lastCol, lastLn;
    without->GetRegion(firstCol, firstLn, lastCol, lastLn);
    const uint32_t stride = in->GetWidth();
    const uint16_t* src = std::as_const(*in).GetLayer(0);
    uint16_t* cut = without->GetLayer(0);
    uint16_t* keep = only->GetLayer(0);
    for (DecoratedObjectInfo* d : objects_) {
        const ObjectInfo* o = d->GetObjectInfo();
        if (!o || !IsUsed(*d)) continue;
        const uint32_t left = uint32_t(o->left), top = uint32_t(o->top);
        const uint32_t x0 = left <= west_ ? 0 : left - west_;
        const uint32_t y0 = top <= north_ ? 0 : top - north_;
        const uint32_t x1 = std::min(uint32_t(o->right) + east_, uint32_t(lastCol));
        const uint32_t y1 = std::min(uint32_t(o->bottom) + south_, uint32_t(lastLn));
        for (uint32_t y = y0; y <= y1 && x0 <= x1; ++y) {
            const size_t row = size_t(y) * stride;
            std::copy(src + row + x0, src + row + x1 + 1, keep + row + x0);
            std::fill(cut + row + x0, cut + row + x1 + 1, uint16_t(0));
        }
    }
    without->Release();
    only->Release();
}
