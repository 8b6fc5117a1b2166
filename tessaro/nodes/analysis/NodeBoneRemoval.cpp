/*
 * Cuts an image of at least two layers in two by a per-pixel map. Layer 0 is eroded, the map is
 * computed from that and the unfiltered layer 1, and the map values that reach threshold_ form a
 * mask that sends a pixel to one output or the other. Process runs this chain for one image, and
 * the settings and sensitivity methods prepare what it reads. The output images arrive uncleared,
 * so Split and ClearOutside have to cover them completely between them. The map buffer is kept
 * from image to image while the size stays the same.
 */
#include "tessaro/nodes/analysis/NodeBoneRemoval.h"

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <new>
#include <utility>

#include "Base/CpuFeatures.h"
#include "Base/EventCodes.h"
#include "Base/Trace.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "platform/file/File.h"
#include "platform/module/Module.h"
#include "platform/simd/Simd.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/records/TessaroResourceServer.h"
#include "tessaro/pipe/ImageProcessor.h"
#include "tessaro/pipe/Pipe.h"
#include "tessaro/pipe/PipeHost.h"

namespace {
const char* const kImagesText = "ERROR: BoneRemoval: Out of memory! (Images).";
const char* const kSetupText = "ERROR: BoneRemoval: Out of memory! Disabling SetupImages.";

// Sixteen values a step; returns where the rest starts. The blend turns no number (NaN) into
// 1 as the comparison with 0 does, the rounding toward zero is the integer cut.
__attribute__((target("avx2"))) int32_t BoneCandidates256(const double* map, int32_t count,
                                                          double threshold, uint16_t* mask) {
    const simd::V256d zero = simd::ZeroDx4(), one = simd::FillDx4(1.0), top = simd::FillDx4(1000.0),
                      t = simd::FillDx4(threshold);
    int32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        simd::V128i q[4];
        for (int k = 0; k < 4; ++k) {
            const simd::V256d v = simd::LoadDx4(map + i + 4 * k);
            const simd::V256d limited =
                    simd::Blend(one, simd::Min(v, top), simd::GreaterEqual(v, zero));
            // The cut to an integer comes before the threshold test, as in the scalar loop. With a
            // threshold of 50.5 the value 50.9 becomes 50 and is dropped; comparing first would
            // keep it.
            const simd::V256d p = simd::Trunc(limited);
            q[k] = simd::TruncDToI32x4(simd::AndNot(simd::Less(p, t), p));
        }
        // The values are at most 1000 here, so the saturating pack from 32 to 16 bits changes none
        // of them.
        simd::Store(mask + i, simd::PackSatU16(q[0], q[1]));
        simd::Store(mask + i + 8, simd::PackSatU16(q[2], q[3]));
    }
    return i;
}
}  // namespace

void BoneCandidates(const double* map, int32_t count, double threshold, uint16_t* mask) {
    // The vector part takes whole groups of 16 and the loop goes on at the index it returns: of 35
    // values, 32 go through vectors and 3 through the loop. Both have to give the same result, or
    // a pixel's outcome would depend on its column.
    int32_t i = HasAvx2() ? BoneCandidates256(map, count, threshold, mask) : 0;
    for (; i < count; ++i) {
        const double v = map[i];
        // The negated test also catches NaN, so the conversion sees nothing outside 0 to 1000,
        // where it would be undefined. A value such as 0.4 is cut to 0, not raised to 1.
        const uint16_t p = !(v >= 0.0) ? 1 : v > 1000.0 ? 1000 : uint16_t(v);
        mask[i] = p < threshold ? 0 : p;
    }
}

NodeBoneRemoval::NodeBoneRemoval(const std::wstring& iniPath, ImageProcessor* owner,
                                 PipeCoreIfc* core)
    : FilterNode(1, 2, iniPath, owner, core), programFolder_(plat::ProgramFolder()) {
    // Read once: the node does not observe CLSettings.ini.
    if (core) {
        const std::wstring path = plat::JoinPath(core->GetConfigFolder(), L"CLSettings.ini");
        IniManager* manager = GetIniManager();
        // OpenFile is paired with ReleaseFile on the same path. Without a core or the file, offset
        // 0 and slope 1 from the class stay in force.
        if (IniFile* f = manager->OpenFile(path)) {
            goldOffset_ = f->ReadDouble(L"CLSettings", L"GoldCalibBodyOffset", 0.0);
            goldSlope_ = f->ReadDouble(L"CLSettings", L"GoldCalibBodySlope", 1.0);
            manager->ReleaseFile(path);
        }
    }
}

TessaroNode* NodeBoneRemoval::Create(const std::wstring& iniPath, ImageProcessor* owner,
                                     PipeCoreIfc* core, const NodePorts&) {
    return new NodeBoneRemoval(iniPath, owner, core);
}

bool NodeBoneRemoval::HasOutputType(int output, const std::type_info& type) {
    return (output == 0 || output == 1) && type == typeid(ImageData);
}

void NodeBoneRemoval::ApplySensitivity(double s) {
    // A higher sensitivity lowers the threshold, three times as steeply below 50 as above: 0 gives
    // 200, 50 gives 50, 75 gives 25 and 100 gives 0. Both formulas give 50 at 50, so there is no
    // jump. Until the first call the threshold is the 500 of the class.
    threshold_ = s <= 50.0 ? 50.0 + (50.0 - s) * 3.0 : 100.0 - s;
}

void NodeBoneRemoval::CommitSensitivity() {
    TessaroNode::WriteSettings();
    // This has to follow WriteSettings, so that the file includes what that call wrote.
    if (iniFile_) iniFile_->WriteFile();
}

void NodeBoneRemoval::ReadSettings() {
    TessaroNode::ReadSettings();
    ReadSwitches(L"BoneRemoval");
}

void NodeBoneRemoval::Process(bool) {
    auto* in = dynamic_cast<ImageData*>(GetInput(0));
    if (!in || SkipRejectedObject()) return;
    TessaroResourceServer* pools = core_ ? core_->GetResourceServer() : nullptr;
    // Every pixel of both is written below, the valid region by the split and the rest (or
    // all of them, where the image is not inspected) cleared: no clearing first.
    ImageData* noBone = pools ? pools->GetImageLikeToFill(*in) : nullptr;
    ImageData* bone = pools ? pools->GetImageLikeToFill(*in) : nullptr;
    if (!noBone || !bone) {
        // One image may have been obtained without the other. It is not an output yet, so it has
        // to be given back here.
        if (noBone) noBone->Release();
        if (bone) bone->Release();
        ReportMissing(kImagesText);
        return;
    }
    for (ImageData* out : {noBone, bone}) {
        out->CopyAttributes(*in);
        // As from a cleared image: no belt positions without the input's, view slot 0.
        if (!std::as_const(*in).GetBeltPositions() && out->GetBeltPositions())
            std::fill_n(out->GetBeltPositions(), out->GetLines(), -1);
        out->slotIndex = 0;
    }
    noBone->SetName(L"No Bone Output");
    bone->SetName(L"Bone Output");
    // From here on this method no longer releases the two images, not even when it gives up, but
    // it keeps writing to them through these pointers.
    SetOutput(0, noBone);
    SetOutput(1, bone);

    // A missing setup or overlay image only switches the setup images off; the image is
    // still split.
    AddSetupImage(noBone, *in, L"NodeBoneRemoval No Bone Output", kSetupText);
    AddSetupImage(bone, *in, L"NodeBoneRemoval Bone Output", kSetupText);
    // The measurement's work image comes before the overlay, which is only shown.
    ImageData* work = in->GetLayers() >= 2 ? pools->GetImageLike(*in, true) : nullptr;
    ImageData* overlay = StartOverlay(*in, *in, L"BoneRemoval Overlay", kSetupText);

    // From here on an end leaves the outputs cleared: the image was not inspected.
    auto giveUp = [&](ImageData* work) {
        if (work) work->Release();
        if (overlay) overlay->Release();
        // The empty range 0 to -1 makes ClearOutside zero every layer completely, so no leftover
        // pixels of a reused image go out.
        for (ImageData* out : {noBone, bone}) ClearOutside(*out, 0, -1, 0, -1);
        ReportLostOutput();
    };
    // Tested before work, which is null in this case too: a missing second layer must not be
    // reported as out of memory.
    if (in->GetLayers() < 2) {
        giveUp(nullptr);
        return;
    }
    if (!work) {
        TraceText(kImagesText);
        RaiseEvent(EVENT_OUT_OF_MEMORY);
        giveUp(nullptr);
        return;
    }
    work->CopyAttributes(*in);
    // The eroded layer goes to work and not back into the input, because Split later copies the
    // input's unfiltered pixels.
    erodeLow_.Filter(*in, 0, *work, 0);

    const int32_t w = int32_t(in->GetWidth()), n = int32_t(in->GetLines());
    request_ = CLRequest{};
    // The request points into work and the input. Layer 0 of work must therefore stay as it is
    // until MeasurePerPixel has returned; the mask steps reuse it after that.
    request_.LowLayer = std::as_const(*work).GetLayer(0);
    request_.HighLayer = std::as_const(*in).GetLayer(1);
    request_.Width = w;
    request_.ColumnCount = w;
    request_.LineCount = n;
    request_.GoldCalibBodyOffset = goldOffset_;
    request_.GoldCalibBodySlope = goldSlope_;
    std::snprintf(request_.LogFolder, sizeof request_.LogFolder, "%s\\", programFolder_.c_str());
    // With an unchanged size the buffer still holds the previous image's values when the
    // calculation starts.
    if (w != mapWidth_ || n != mapLines_) {
        try {
            map_.assign(size_t(w) * size_t(n), 0.0);
            mapWidth_ = w;
            mapLines_ = n;
        } catch (const std::bad_alloc&) {
            map_.clear();
            // Size 0 makes the next image try the allocation again instead of using the emptied
            // map.
            mapWidth_ = mapLines_ = 0;
            TraceText("ERROR: NodeBoneRemoval: Out of Memory!");
            RaiseEvent(EVENT_OUT_OF_MEMORY);
            giveUp(work);
            return;
        }
    }
    bool computed = false;
    try {
        computed = MeasurePerPixel(&request_, map_.data());
    } catch (...) {
        // An exception leaves computed false, so it ends like a calculation that returned false.
        TraceText("ERROR: Unknown exception in CLCalculation !");
        RaiseEvent(EVENT_FAT_ANALYSIS_DLL_REPORTED_ERROR);
    }
    if (!computed) {
        giveUp(work);
        return;
    }

    // Bone candidates: the map value, limited to 1 ... 1000, where it reaches the threshold.
    uint16_t* mask = noBone->GetLayer(0);
    const int32_t x0 = std::max(0, in->firstColumn), x1 = std::min(w - 1, in->lastColumn);
    if (x0 <= x1)
        for (int32_t y = std::max(0, in->firstLine); y <= std::min(n - 1, in->lastLine); ++y) {
            const size_t at = size_t(y) * size_t(w) + size_t(x0);
            BoneCandidates(map_.data() + at, x1 - x0 + 1, threshold_, mask + at);
        }
    // The mask moves from noBone layer 0 to work layer 0, then to layer 1 and back to layer 0, so
    // no filter writes the layer it reads. The overlay and Split both take the final mask from
    // work layer 0.
    erodeMask_.Filter(*noBone, 0, *work, 0);
    erodeWide_.Filter(*work, 0, *work, 1);
    dilate_.Filter(*work, 1, *work, 0);
    if (overlay) {
        copy_.Copy(*work, 0, *overlay, 0);
        overlay->Release();
    }
    Split(*in, *work, *noBone, *bone);
    work->Release();
    const int32_t y0 = std::max(0, in->firstLine), y1 = std::min(n - 1, in->lastLine);
    // These bounds have to be the ones Split uses. A narrower split would leave pixels that
    // neither step has written.
    for (ImageData* out : {noBone, bone}) ClearOutside(*out, x0, x1, y0, y1);
}

void NodeBoneRemoval::ClearOutside(ImageData& image, int32_t x0, int32_t x1, int32_t y0,
                                   int32_t y1) {
    const size_t w = image.GetWidth(), n = image.GetLines();
    // An empty region clears everything. Otherwise the bounds must already lie inside the image,
    // since the fill lengths below are unsigned.
    const bool any = x0 <= x1 && y0 <= y1;
    for (uint32_t layer = 0; layer < image.GetLayers(); ++layer) {
        uint16_t* p = image.GetLayer(layer);
        // The split writes layers 0 and 1 over the region only.
        if (!any || layer >= 2) {
            std::fill_n(p, w * n, uint16_t(0));
            continue;
        }
        std::fill_n(p, size_t(y0) * w, uint16_t(0));
        for (size_t y = size_t(y0); y <= size_t(y1); ++y) {
            std::fill_n(p + y * w, size_t(x0), uint16_t(0));
            // With width 10 and columns 2 to 7 kept, this clears 10 - 7 - 1 = 2 pixels, columns 8
            // and 9, after the line above has cleared columns 0 and 1.
            std::fill_n(p + y * w + size_t(x1) + 1, w - size_t(x1) - 1, uint16_t(0));
        }
        std::fill_n(p + (size_t(y1) + 1) * w, (n - size_t(y1) - 1) * w, uint16_t(0));
    }
}

void NodeBoneRemoval::Split(const ImageData& in, const ImageData& work, ImageData& noBone,
                            ImageData& bone) {
    const int32_t w = int32_t(in.GetWidth()), n = int32_t(in.GetLines());
    const uint16_t* mask = work.GetLayer(0);
    for (uint32_t layer = 0; layer < 2; ++layer) {
        const uint16_t* src = in.GetLayer(layer);
        uint16_t* keep = noBone.GetLayer(layer);
        uint16_t* out = bone.GetLayer(layer);
        for (int32_t y = std::max(0, in.firstLine); y <= std::min(n - 1, in.lastLine); ++y) {
            const size_t row = size_t(y) * size_t(w);
            for (int32_t x = std::max(0, in.firstColumn); x <= std::min(w - 1, in.lastColumn);
                 ++x) {
                const size_t i = row + size_t(x);
                // Any mask value but 0 counts as bone; its size no longer matters. The pixel goes
                // unchanged to one output and as 0 to the other, in both layers alike, so the two
                // outputs add up to the input inside the region.
                const bool isBone = mask[i] != 0;
                keep[i] = isBone ? 0 : src[i];
                out[i] = isBone ? src[i] : 0;
            }
        }
    }
}
