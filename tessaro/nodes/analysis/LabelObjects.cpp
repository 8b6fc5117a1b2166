/*
 * Joins the non-zero pixels of an image into objects, measures them and lists those within the
 * configured limits. Label runs RowPass line by line: prev_ maps columns to the slots of objects
 * open in the line before, and CollectGroup and FoundOrNew extend, merge or create objects from
 * it. Two open lists swap roles after each line, and objects that are not carried on go to Finish.
 * Objects above the height limit wait in deferred_ until the last row is done; ColumnPass then
 * cuts them up, using the same maps with lines in place of columns.
 */
#include "tessaro/nodes/analysis/LabelObjects.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <typeinfo>
#include <utility>

#include "Base/EventCodes.h"
#include "Base/Trace.h"
#include "IniManager/IniFile.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/records/ObjectInfo.h"
#include "tessaro/core/records/ObjectInfoList.h"
#include "tessaro/core/records/SetupImage.h"
#include "tessaro/core/records/TessaroResourceServer.h"
#include "tessaro/nodes/analysis/RunScan.h"
#include "tessaro/pipe/ImageProcessor.h"
#include "tessaro/pipe/Pipe.h"
#include "tessaro/pipe/PipeHost.h"

namespace {

// ln(T) - ln(65535) for every T; the same values a per-pixel logarithm gives.
const double* LogTable() {
    // Built once, on the first call, and shared by all nodes. The index is the inverted grey
    // value, so a pixel of 0 takes entry 65535, whose value is 0.
    static const std::vector<double> table = [] {
        std::vector<double> t(65536);
        const double top = std::log(65535.0);
        for (int i = 0; i < 65536; ++i) t[i] = std::log(static_cast<double>(i)) - top;
        return t;
    }();
    return table.data();
}

inline bool Within(uint32_t v, uint32_t lo, uint32_t hi) { return lo <= v && v <= hi; }
inline bool Within(double v, double lo, double hi) { return lo <= v && v <= hi; }

// While every partial sum stays below 2^52 the double sums of whole grey values are exact,
// so a run's sums taken in integers first come out the same to the last bit.
bool ExactInIntegers(const ObjectInfo& o, int32_t n, bool high) {
    constexpr double kExact = 4503599627370496.0;
    // Judged by the worst case, n pixels of 65535, before any pixel is read. A run of 100 pixels
    // can add 6,553,500 to the grey sum but about 4.3e11 to the sum of squares, so the squares
    // reach the bound first.
    const double most = double(n) * 65535.0;
    return o.greySum + most < kExact && o.greySquareSum + most * 65535.0 < kExact &&
           (!high || o.highGreySum + most < kExact);
}

// The pointers stand at the region's first column of one line; s and m count from there, and both
// ends belong to the run.
struct RunPixels {
    const uint16_t* row;
    const uint16_t* high;  // or null
    const uint16_t* sums;  // or null
    uint16_t* label;       // or null
    int32_t s, m;
};

// The run's pixels [s, m] into the object. The logarithms are added one by one in the
// pixels' order, as the per-pixel sums are; a zero adds ln(65535) - ln(65535), +0.0, which
// changes no sum.
void AccumulateRun(ObjectInfo& o, const RunPixels& r, const double* lnT, int32_t b) {
    const int32_t n = r.m - r.s + 1;
    runscan::RunStats st;
    // The object's extremes go in and come back widened, so they are assigned afterwards. The sums
    // cover the run alone and are added.
    st.min = o.greyMin, st.max = o.greyMax, st.highMin = o.highGreyMin, st.highMax = o.highGreyMax;
    runscan::MeasureRun(r.row + r.s, r.high ? r.high + r.s : nullptr,
                        r.sums ? r.sums + r.s : nullptr, r.label ? r.label + r.s : nullptr,
                        static_cast<uint16_t>(o.objectId), n, st);
    double ln = o.logSum;
    const uint16_t* row = r.row + r.s;
    if (b > 0) {
        // The background offset moves the index up, capped at the last entry, whose value is 0.
        // With b = 500 a pixel of 1000 takes entry 65035 and a pixel of 300 takes entry 65535.
        for (int32_t c = 0; c < n; ++c) ln += lnT[std::min(65535 - int32_t(row[c]) + b, 65535)];
    } else {
        for (int32_t c = 0; c < n; ++c) ln += lnT[65535 - int32_t(row[c])];
    }
    o.logSum = ln;
    o.size += st.count;
    o.greySum += double(st.sum);
    o.greySquareSum += double(st.squares);
    o.greyMin = st.min, o.greyMax = st.max;
    if (r.high) {
        o.highGreySum += double(st.highSum);
        o.highGreyMin = st.highMin, o.highGreyMax = st.highMax;
    }
    o.poreCount += st.pores;
}

}  // namespace

LabelObjects::LabelObjects(const std::wstring& iniPath, ImageProcessor* owner, PipeCoreIfc* core,
                           const NodePorts& ports)
    : TessaroNode(1, 1, ports.outputs > 0 ? ports.outputs : 1,
                  ports.outputCapacity > 0 ? ports.outputCapacity : 2, iniPath, owner, core) {
    slots_.resize(MaxExtent);
    // All slots start on one free chain from 0 to MaxExtent - 1, ended by -1. Slot 0 is a valid
    // slot, which is why -1 stands for "none" in the chain and in the maps.
    for (int32_t i = 0; i < MaxExtent; ++i) slots_[i].nextFree = i + 1 < MaxExtent ? i + 1 : -1;
    freeSlot_ = 0;
    for (auto& l : lists_) l.assign(MaxExtent, -1);
    prev_.assign(MaxExtent, -1);
    cur_.assign(MaxExtent, -1);
    countdown_.assign(MaxExtent, 0);
    group_.assign(MaxExtent, -1);
    deferred_.reserve(256);
    // Building the table here spares the first image that cost.
    LogTable();
    ReadSettings();
}

LabelObjects::~LabelObjects() = default;

TessaroNode* LabelObjects::Create(const std::wstring& iniPath, ImageProcessor* owner,
                                  PipeCoreIfc* core, const NodePorts& ports) {
    return new LabelObjects(iniPath, owner, core, ports);
}

const std::type_info& LabelObjects::GetInputType(int) { return typeid(ImageData); }

bool LabelObjects::HasOutputType(int output, const std::type_info& type) {
    if (output == 0) return type == typeid(ObjectInfoList);
    if (output == 1 && outputCount_ >= 2) return type == typeid(ImageData);
    return false;
}

void LabelObjects::ReadSettings() {
    TessaroNode::ReadSettings();
    IniFile* f = iniFile_;
    if (!f) return;
    const wchar_t* s = L"LabelObjects";
    // A negative setting wraps to a large number: -1 as a maximum becomes 4294967295 and excludes
    // nothing, while -1 as a minimum shuts out practically every object.
    auto u = [&](const wchar_t* key, int def) {
        return static_cast<uint32_t>(f->ReadInt(s, key, def));
    };
    auto d = [&](const wchar_t* key, double def) { return f->ReadDouble(s, key, def); };
    constexpr int kMax = 2147483647;
    constexpr double kDMax = 1.7976931348623157e308;
    enableSetup_ = f->ReadInt(s, L"EnableSetup", 0) != 0;
    hSpacing_ = f->ReadInt(s, L"HorizontalInterObjectSpacing", 0);
    vSpacing_ = f->ReadInt(s, L"VerticalInterObjectSpacing", 0);
    // Outside 0..4096 the walk would leave the working arrays.
    hSpacing_ = std::clamp(hSpacing_, 0, 4096);
    vSpacing_ = std::clamp(vSpacing_, 0, 4096);
    Limits& l = limits_;
    l.minSize = u(L"MinSize", 1), l.maxSize = u(L"MaxSize", kMax);
    l.minLeft = u(L"MinLeft", 0), l.maxLeft = u(L"MaxLeft", kMax);
    l.minRight = u(L"MinRight", 0), l.maxRight = u(L"MaxRight", kMax);
    l.minTop = u(L"MinTop", 0), l.maxTop = u(L"MaxTop", kMax);
    l.minBottom = u(L"MinBottom", 0), l.maxBottom = u(L"MaxBottom", kMax);
    l.minWidth = u(L"MinWidth", 0), l.maxWidth = u(L"MaxWidth", kMax);
    l.minHeight = u(L"MinHeight", 0), l.maxHeight = u(L"MaxHeight", kMax);
    l.minGreyMin = u(L"MinGrayValueMin", 0), l.maxGreyMin = u(L"MaxGrayValueMin", kMax);
    l.minGreyMax = u(L"MinGrayValueMax", 0), l.maxGreyMax = u(L"MaxGrayValueMax", kMax);
    l.minSum = d(L"MinGrayValueSum", 0), l.maxSum = d(L"MaxGrayValueSum", kDMax);
    l.minAvg = d(L"MinGrayValueAvg", 0), l.maxAvg = d(L"MaxGrayValueAvg", kDMax);
    l.minStdDev = d(L"MinGrayValueStdDev", 0), l.maxStdDev = d(L"MaxGrayValueStdDev", kDMax);
    labelMaxWidth_ = f->ReadUInt(s, L"LabelMaxWidth", 4294967295u);
    labelMaxHeight_ = f->ReadUInt(s, L"LabelMaxHeight", HeightLimit);
    // Above the limit no label image would be made for the deferred pieces, which would
    // then never be listed.
    if (labelMaxHeight_ > HeightLimit) labelMaxHeight_ = HeightLimit;
    backgroundThreshold_ = f->ReadInt(L"WeightLnExtension", L"BackgroundThreshold", 0);
    porosity_ = f->ReadInt(L"Porosity", L"CalculatePorosity", 0) != 0;
    maskKeys_ = f->GetKeyCount(L"LabelMaskOutputSettings");
    if (maskKeys_ < 0) maskKeys_ = 0;
    positiveMask_ = true;
    // Each key's name is itself the name of the section that holds GeneratePositiveMask. With
    // several keys the last one decides; with none the mask stays positive.
    for (int i = 0; i < maskKeys_; ++i) {
        const wchar_t* key = f->GetKeyName(L"LabelMaskOutputSettings", i);
        if (key) positiveMask_ = f->ReadInt(key, L"GeneratePositiveMask", 1) != 0;
    }
}

void LabelObjects::AutoLearnLoopBack(ObjectInfoList* objects) {
    if (auto* source = dynamic_cast<TessaroNode*>(GetInputSourceNode(0)))
        source->AutoLearnLoopBack(objects);
}

ImageInfo* LabelObjects::ProcessedImage() { return owner_ ? owner_->GetCurrentInfo() : nullptr; }

void LabelObjects::OutOfMemory(const char* text) {
    TraceText(text);
    RaiseEvent(EVENT_OUT_OF_MEMORY);
    ReportLostOutput();
}

void LabelObjects::Process(bool) {
    auto* in = dynamic_cast<ImageData*>(GetInput(0));
    if (!in || !std::as_const(*in).GetLayer(0)) return;
    TessaroResourceServer* pools = core_ ? core_->GetResourceServer() : nullptr;
    if (!pools) return;

    int32_t firstCol, firstLn, lastCol, lastLn;
    in->GetRegion(firstCol, firstLn, lastCol, lastLn);
    // Clipped to the image because the passes index lines and columns without further checks. A
    // region that ends up empty gives a width of 0, and Label then skips the rows.
    firstCol = std::max(firstCol, 0);
    firstLn = std::max(firstLn, 0);
    lastCol = std::min(lastCol, static_cast<int32_t>(in->GetWidth()) - 1);
    lastLn = std::min(lastLn, static_cast<int32_t>(in->GetLines()) - 1);
    // The column maps hold MaxExtent entries, so a wider region cannot be labelled. Height is not
    // limited here: the row pass keeps no map of lines, and ColumnPass, which does, checks the
    // height itself.
    if (lastCol - firstCol + 1 > MaxExtent) {
        TraceFormat("ERROR: LabelObjects: %S: the image is %d columns wide, more than %d; not "
                    "labelled!",
                    GetName(), lastCol - firstCol + 1, static_cast<int>(MaxExtent));
        ReportLostOutput();
        return;
    }

    list_ = pools->GetObjectInfoList();
    if (!list_) {
        OutOfMemory("ERROR: LabelObjects: Out of memory! (ObjectInfoLists).");
        return;
    }
    ImageInfo* processed = ProcessedImage();
    ImageData* target = processed ? processed->GetImage(in->viewIndex) : nullptr;
    const bool showSetup = enableSetup_ && Pipe::GetImageMode() == 2 && target;
    const bool mask = HasMaskOutput();

    ImageData* weights = nullptr;
    ImageData* sums = nullptr;
    ImageData* maskImage = nullptr;
    // Meant for the exits before the outputs are set. Once SetOutput has been given the list, its
    // reference is no longer this method's to release.
    auto dropAll = [&] {
        if (weights) weights->Release();
        if (sums) sums->Release();
        if (maskImage) maskImage->Release();
        list_->Release();
        list_ = nullptr;
    };
    if (porosity_) {
        weights = pools->GetImageLike(*in, true);
        sums = pools->GetImageLike(*in, true);
        if (!weights || !sums) {
            dropAll();
            OutOfMemory("ERROR: LabelObjects: Out of memory! (calculating).");
            return;
        }
        weights->CopyAttributes(*in);
        sums->CopyAttributes(*in);
    }
    if (mask) {
        maskImage = pools->GetImageLike(*in, true);
        if (!maskImage) {
            dropAll();
            OutOfMemory("ERROR: LabelObjects: Out of memory! (calculating).");
            return;
        }
        maskImage->CopyAttributes(*in);
        // A negative mask starts as a copy of the processed image's view, in which Finish blanks
        // the accepted objects. A positive one gets the pixels of the accepted objects written
        // into it.
        if (!positiveMask_) {
            ImageData* acquired = processed ? processed->GetImage(in->viewIndex) : nullptr;
            if (acquired && acquired != maskImage) maskImage->CopyData(*acquired);
        }
    }

    ImageData* labelImage = nullptr;
    bool ownsSetup = false;
    // Labels are needed in three cases: the column pass finds the pixels of a tall object by them,
    // the set-up view shows them, and the mask is cut out along them. Otherwise the objects are
    // measured without a label image.
    if (labelMaxHeight_ < HeightLimit || (enableSetup_ && Pipe::GetImageMode() == 2) || mask) {
        labelImage = pools->GetImageLike(*in, true);
        if (labelImage) labelSetup_ = pools->GetSetupImage(labelImage);
        if (!labelImage || !labelSetup_) {
            if (labelImage) labelImage->Release();
            labelImage = nullptr;
            // Not fatal: labelling goes on and the objects are still listed. What is lost is the
            // mask drawing and any object that has to be deferred for its height.
            TraceText("ERROR: LabelObjects: Out of memory! Disabling SetupImages.");
            RaiseEvent(EVENT_OUT_OF_MEMORY);
        } else {
            // Pooled set-up images keep their text memory: filled in place, not rebuilt.
            auto tag = [&](SetupImage* su, const wchar_t* suffix, int32_t flag) {
                su->name.assign(GetName()).append(suffix);
                su->operatorIndex = operatorIndex_;
                su->text = GetOperatorName();
                su->value = flag;
            };
            tag(labelSetup_, L" Setup", 1);
            labelSetup_->SetReferenceImage(in);
            labelImage->CopyAttributes(*in);
            // The processed image takes over the set-up image's reference. Without such an image
            // the node keeps the reference itself and releases it at the end of Process.
            if (target)
                target->AddSetupImage(labelSetup_);
            else
                ownsSetup = true;
            // Numbering starts at 1 because a 0 in the label image marks a pixel without an
            // object, which ColumnPass relies on to find the end of a run.
            nextLabel_ = 1;
            if (showSetup && weights) {
                if (SetupImage* su = pools->GetSetupImage(weights)) {
                    tag(su, L" Setup Neighbours", 1);
                    su->SetReferenceImage(sums);
                    target->AddSetupImage(su);
                }
            }
            if (showSetup && maskImage) {
                if (SetupImage* su = pools->GetSetupImage(maskImage)) {
                    tag(su, L" MaskOutput", 0);
                    target->AddSetupImage(su);
                }
            }
        }
    }

    list_->viewIndex = in->viewIndex;
    // The list is handed over while still empty and is filled through list_ during labelling. Its
    // reference goes with it, so the end of Process clears the pointer without a release. The mask
    // is released there, which is why it gets a reference of its own for the output.
    SetOutput(0, list_);
    if (maskImage) {
        maskImage->AddRef();
        SetOutput(1, maskImage);
    }

    stride_ = in->GetWidth();
    // Read only: the input's pool need not clear it whole for its next use.
    in_ = std::as_const(*in).GetLayer(0);
    high_ = in->GetLayers() >= 2 ? std::as_const(*in).GetLayer(1) : nullptr;
    label_ = labelImage ? labelImage->GetLayer(0) : nullptr;
    mask_ = maskImage && labelImage ? maskImage->GetLayer(0) : nullptr;
    sums_ = sums ? sums->GetLayer(0) : nullptr;
    maskPositive_ = positiveMask_;
    off_ = firstCol;
    firstLine_ = firstLn;
    lastLine_ = lastLn;
    regionWidth_ = std::max(lastCol - firstCol + 1, 0);
    accepted_ = 0;
    lost_ = false;

    // The sums must be complete before labelling, since both passes add them to the objects' pore
    // counts.
    if (porosity_ && regionWidth_ > 0) Porosity(weights->GetLayer(0));
    Label();

    if (verbose_) Dump();
    // Reported once per image, however many objects were lost. The objects that were found stay in
    // the list.
    if (lost_) ReportLostOutput();

    if (weights) weights->Release();
    if (sums) sums->Release();
    if (maskImage) maskImage->Release();
    if (labelImage) labelImage->Release();
    if (ownsSetup) labelSetup_->Release();
    labelSetup_ = nullptr;
    list_ = nullptr;
    in_ = high_ = nullptr;
    label_ = mask_ = sums_ = nullptr;
}

void LabelObjects::Porosity(uint16_t* w) {
    const int32_t n = regionWidth_;
    auto line = [&](const uint16_t* image, int32_t y) {
        return y < firstLine_ || y > lastLine_ ? nullptr
                                               : image + static_cast<size_t>(y) * stride_ + off_;
    };
    // The weights of a line are complete before the sums of the line above it take them, and
    // that line's pixels are still in the cache.
    for (int32_t y = firstLine_; y <= lastLine_ + 1; ++y) {
        if (y <= lastLine_)
            runscan::NeighbourWeights(line(in_, y - 1), line(in_, y), line(in_, y + 1),
                                      w + static_cast<size_t>(y) * stride_ + off_, n);
        if (y > firstLine_)
            runscan::NeighbourSums(line(in_, y - 1), line(w, y - 2), line(w, y - 1), line(w, y),
                                   sums_ + static_cast<size_t>(y - 1) * stride_ + off_, n);
    }
}

void LabelObjects::Label() {
    for (int32_t y = firstLine_; y <= lastLine_ && regionWidth_ > 0; ++y) RowPass(y);
    // No further line follows to close the objects still open after the last one, so they are
    // finished here.
    FinishOpen(true);
    // The row pass wrote no column past the region.
    ClearMaps(regionWidth_);
    // Tall objects wait for all the rows because a merge in a later line can still renumber the
    // labels of earlier ones. The maps had to be cleared first, as their index now means a line.
    if (label_) {
        for (ObjectInfo* o : deferred_) ColumnPass(o);
    } else if (!deferred_.empty()) {
        TraceFormat("ERROR: LabelObjects: %S: %d tall objects dropped without a label image!",
                    GetName(), static_cast<int>(deferred_.size()));
        lost_ = true;
        for (ObjectInfo* o : deferred_) o->Release();
    }
    deferred_.clear();
}

// ---- lists and slots ------------------------------------------------------------------

int32_t LabelObjects::NewSlot(ObjectInfo* o) {
    int32_t s = freeSlot_;
    if (s < 0) return -1;
    freeSlot_ = slots_[s].nextFree;
    Slot& slot = slots_[s];
    slot.object = o;
    slot.list = -1;
    slot.pos = -1;
    slot.stamp = 0;
    return s;
}

void LabelObjects::FreeSlot(int32_t s) {
    // The freed slot becomes the head of the chain and is the next one handed out. A map entry
    // that still names it must therefore be replaced or cleared before the map is searched again.
    slots_[s].object = nullptr;
    slots_[s].nextFree = freeSlot_;
    freeSlot_ = s;
}

void LabelObjects::ListRemove(int32_t s) {
    Slot& slot = slots_[s];
    if (slot.list < 0) return;
    // Takes constant time by moving the last entry into the gap, so the order of a list is not
    // kept: removing the first of A, B, C leaves C, B. A loop that removes while it walks has to
    // allow for that.
    std::vector<int32_t>& l = lists_[slot.list];
    int32_t& n = counts_[slot.list];
    int32_t last = l[n - 1];
    l[slot.pos] = last;
    slots_[last].pos = slot.pos;
    --n;
    slot.list = -1;
    slot.pos = -1;
}

void LabelObjects::ListAdd(int32_t which, int32_t s) {
    Slot& slot = slots_[s];
    // An object met by a second run of the same line is already in the list and must not be
    // entered twice.
    if (slot.list == which) return;
    ListRemove(s);
    slot.list = which;
    slot.pos = counts_[which];
    lists_[which][counts_[which]++] = s;
}

void LabelObjects::ClearMaps(int32_t n) {
    std::fill_n(prev_.begin(), n, -1);
    std::fill_n(cur_.begin(), n, -1);
    std::fill_n(countdown_.begin(), n, 0);
}

// ---- candidates and merges ------------------------------------------------------------

int32_t LabelObjects::CollectGroup(int32_t lo, int32_t hi, int32_t s, int32_t e, int32_t outerLo,
                                   int32_t outerHi, bool rows) {
    // Gathers in group_ the slots that prev_ holds between lo and hi, in the order met. Returns
    // the last position of the run s to e that goes with this group: e itself, or less if joining
    // the next object would exceed the size limit. The caller handles that part and calls again
    // from the position after it.
    groupCount_ = 0;
    // A slot belongs to the current group if it carries the current stamp. Raising the stamp
    // unmarks all slots at once, without a walk over them.
    ++stamp_;
    int32_t lastMet = -1;
    const int64_t limit = rows ? labelMaxWidth_ : labelMaxHeight_;
    const int32_t* map = prev_.data();
    // Columns of one object come in stretches; past the first only the last one counts. The
    // outer column of the row pass is judged on its own.
    const int32_t stretchEnd = rows && outerHi <= hi ? outerHi : hi + 1;
    for (int32_t c = lo; c <= hi;) {
        int32_t p = map[c];
        if (p < 0) {
            c = runscan::NextOther(map, c + 1, hi + 1, -1);
            continue;
        }
        // The outermost columns, h + 1 away from the run, count only while a vertical countdown
        // runs on them. With both spacings 0 the counts stay 0, so a run at columns 10 to 12 does
        // not join an object that ended at column 9 in the line above: a shared corner does not
        // connect.
        if (rows && (c == outerLo || c == outerHi) && countdown_[c] <= 0) {
            ++c;
            continue;
        }
        Slot& slot = slots_[p];
        if (slot.stamp == stamp_) {
            // On the outer right column the stretch end is not beyond c, so the maximum with c + 1
            // is what keeps the loop moving.
            c = std::max(c + 1, runscan::NextOther(map, c + 1, stretchEnd, p));
            lastMet = c - 1;
            continue;
        }
        const ObjectInfo& o = *slot.object;
        if (groupCount_ > 0) {
            const ObjectInfo& first = *slots_[group_[0]].object;
            // Column pass: the lines the merged piece would span, so that no merge makes
            // a piece taller than the limit.
            int64_t extent = rows ? int64_t(o.right) - first.left + 1
                                  : int64_t(std::max(groupBottom_, o.bottom)) -
                                             std::min(groupTop_, o.top) + 1;
            if (extent > limit) {
                // The cut falls midway between the last position of the group and the first of the
                // object that does not fit. With a width limit of 100, a first object at columns 0
                // to 59 and a next one at 70 to 119 would span 120 columns; the run is cut after
                // (59 + 70) / 2 = 64.
                int32_t m = (lastMet + c) / 2;
                // A part never reaches past its run: the columns after it are background.
                if (m >= s) return std::min(m, e);
                // The cut would lie before the run, so the objects met so far get no part of it.
                // The group starts over with the present object, and the new stamp releases the
                // earlier ones.
                groupCount_ = 0;
                ++stamp_;
            }
        }
        if (!rows) {
            groupTop_ = groupCount_ == 0 ? o.top : std::min(groupTop_, o.top);
            groupBottom_ = groupCount_ == 0 ? o.bottom : std::max(groupBottom_, o.bottom);
        }
        slot.stamp = stamp_;
        group_[groupCount_++] = p;
        c = std::max(c + 1, runscan::NextOther(map, c + 1, stretchEnd, p));
        lastMet = c - 1;
    }
    return e;
}

int32_t LabelObjects::LimitPiece(int32_t s, int32_t m, int32_t t0) {
    // A limit of 0 is taken as 1; otherwise the end would fall before s and the caller would not
    // advance.
    const int64_t h = std::max<uint32_t>(labelMaxHeight_, 1);
    if (groupCount_ == 0) return int32_t(std::min<int64_t>(m, s + h - 1));
    // The boxes hold image lines, whereas s and m count from the top of the tall object.
    const int64_t top = int64_t(groupTop_) - t0, bottom = int64_t(groupBottom_) - t0;
    // Lines above a piece that could not take them without growing too tall start a piece
    // of their own; no line of that stretch touches the group in the previous column.
    if (s < top && bottom - s + 1 > h) {
        groupCount_ = 0;
        return int32_t(std::min<int64_t>(top - 1, s + h - 1));
    }
    const int64_t end = std::min<int64_t>(m, std::min<int64_t>(top, s) + h - 1);
    // At least one line is returned, so the caller's loop moves on.
    return int32_t(std::max<int64_t>(end, s));
}

// Folds a group of objects into one and returns its slot. The topmost object survives in the row
// pass and the leftmost in the column pass; on a tie it is the one met first. The others' slots
// and references are given back, so no pointer to them may be kept across the call.
int32_t LabelObjects::MergeGroup(bool rows, int32_t base, int32_t mapSize) {
    int32_t survivor = group_[0];
    for (int32_t i = 1; i < groupCount_; ++i) {
        const ObjectInfo& a = *slots_[group_[i]].object;
        const ObjectInfo& b = *slots_[survivor].object;
        if (rows ? a.top < b.top : a.left < b.left) survivor = group_[i];
    }
    ObjectInfo& t = *slots_[survivor].object;
    for (int32_t i = 0; i < groupCount_; ++i) {
        int32_t ms = group_[i];
        if (ms == survivor) continue;
        ObjectInfo* m = slots_[ms].object;
        t.left = std::min(t.left, m->left);
        t.right = std::max(t.right, m->right);
        t.top = std::min(t.top, m->top);
        t.bottom = std::max(t.bottom, m->bottom);
        t.size += m->size;
        t.greySum += m->greySum;
        t.greySquareSum += m->greySquareSum;
        t.logSum += m->logSum;
        t.poreCount += m->poreCount;
        t.greyMin = std::min(t.greyMin, m->greyMin);
        t.greyMax = std::max(t.greyMax, m->greyMax);
        if (high_) {
            t.highGreySum += m->highGreySum;
            t.highGreyMin = std::min(t.highGreyMin, m->highGreyMin);
            t.highGreyMax = std::max(t.highGreyMax, m->highGreyMax);
        }
        ListRemove(ms);
        // The entries of an absorbed object lie within its own box, so that stretch of the maps is
        // enough to search. base turns image coordinates into map positions.
        int32_t from = (rows ? m->left : m->top) - base;
        int32_t to = (rows ? m->right : m->bottom) - base;
        from = std::max(from, 0);
        to = std::min(to, mapSize - 1);
        for (int32_t c = from; c <= to; ++c) {
            if (prev_[c] == ms) prev_[c] = survivor;
            // cur_ can name the absorbed object too, when an earlier run of the same line was
            // already given to it.
            if (cur_[c] == ms) cur_[c] = survivor;
        }
        // Has to come before the release, since it reads the absorbed object's box and number.
        if (label_) Relabel(*m, t.objectId);
        m->Release();
        FreeSlot(ms);
    }
    return survivor;
}

void LabelObjects::Relabel(const ObjectInfo& from, int32_t toId) {
    const uint16_t old = static_cast<uint16_t>(from.objectId);
    const uint16_t now = static_cast<uint16_t>(toId);
    // Only the absorbed object's box is walked, as its labels lie there; other objects' pixels
    // inside the box keep theirs. The cost grows with the area of that box.
    for (int32_t y = from.top; y <= from.bottom; ++y) {
        uint16_t* row = label_ + static_cast<size_t>(y) * stride_;
        for (int32_t x = from.left; x <= from.right; ++x)
            if (row[x] == old) row[x] = now;
    }
}

ObjectInfo* LabelObjects::NewObject() {
    ObjectInfo* o = core_->GetResourceServer()->GetObjectInfo();
    if (!o) {
        TraceText("ERROR: LabelObjects: Out of memory! (ObjectInfos).");
        RaiseEvent(EVENT_OUT_OF_MEMORY);
        lost_ = true;
        return nullptr;
    }
    o->Clear();
    o->size = 0;
    o->greySum = o->greySquareSum = o->logSum = 0.0;
    // The minimum starts at the top of the range and the maximum at the bottom, so the first pixel
    // sets both.
    o->greyMin = 65535;
    o->greyMax = 0;
    o->highGreySum = 0.0;
    o->highGreyMin = 65535;
    o->highGreyMax = 0;
    o->poreCount = 0;
    o->objectId = nextLabel_;
    // Numbers run on from image to image unless a label image restarts them at 1. The unsigned
    // addition wraps around where a signed one would overflow.
    nextLabel_ = static_cast<int32_t>(static_cast<uint32_t>(nextLabel_) + 1u);
    return o;
}

int32_t LabelObjects::FoundOrNew(int32_t base, bool rows, int32_t mapSize) {
    if (groupCount_ == 0) {
        // With no group at hand, the slots in use are those in the two lists. Checking their
        // number before the object is created means NewSlot finds a free slot and the object does
        // not end up without one.
        if (counts_[0] + counts_[1] >= MaxExtent) {
            TraceFormat("ERROR: LabelObjects: %S: more than %d open objects!", GetName(),
                        static_cast<int>(MaxExtent));
            lost_ = true;
            return -1;
        }
        ObjectInfo* o = NewObject();
        if (!o) return -1;
        return NewSlot(o);
    }
    int32_t found = groupCount_ > 1 ? MergeGroup(rows, base, mapSize) : group_[0];
    // Taken off the old list so that FinishOpen does not close it; the caller enters it in the
    // list of the line being worked on. If an earlier run has already put it there, it stays.
    if (slots_[found].list == openIdx_) ListRemove(found);
    return found;
}

// ---- the row pass ---------------------------------------------------------------------

void LabelObjects::RowPass(int32_t y) {
    const uint16_t* row = in_ + static_cast<size_t>(y) * stride_ + off_;
    const uint16_t* hrow = high_ ? high_ + static_cast<size_t>(y) * stride_ + off_ : nullptr;
    const uint16_t* srow = sums_ ? sums_ + static_cast<size_t>(y) * stride_ + off_ : nullptr;
    uint16_t* lrow = label_ ? label_ + static_cast<size_t>(y) * stride_ + off_ : nullptr;
    const int32_t w = regionWidth_;
    const int32_t h = hSpacing_;
    const double* lnT = LogTable();
    const int32_t b = backgroundThreshold_;
    // Objects that this line takes up or keeps move to this list. What then remains in the other
    // one has ended.
    const int32_t cont = openIdx_ ^ 1;

    for (int32_t x = runscan::NextNonZero(row, 0, w); x < w;) {
        // The run: non-zero pixels and gaps of at most h zeros.
        int32_t s = x;
        int32_t e;
        for (;;) {
            const int32_t z = runscan::NextZero(row, x, w);
            e = z - 1;
            if (z >= w) break;
            // With h = 2 and zeros from column 10, the search covers columns 10 to 12. A pixel at
            // 12 continues the run across two zeros; if all three are zero, the run ends at column
            // 9.
            const int32_t gapEnd = std::min(w, z + h + 1);
            x = runscan::NextNonZero(row, z, gapEnd);
            if (x >= gapEnd) break;
        }
        x = runscan::NextNonZero(row, e + 1, w);
        // The logarithm of the next run's first pixel, from a table larger than the nearer
        // caches, is asked for while this run is handled.
        if (x < w)
            __builtin_prefetch(lnT + std::min(65535 - int32_t(row[x]) + std::max(b, 0), 65535));
        // Usually one turn for the whole run. When the width limit cuts it, the next turn starts
        // after the cut with a new search for its own group.
        while (s <= e) {
            int32_t lo = std::max(s - h - 1, 0);
            int32_t hi = std::min(e + h + 1, MaxExtent - 1);
            // The outer columns are passed unclipped. At the left edge s - h - 1 is negative and
            // matches no column, so column 0 is not mistaken for an outer one.
            int32_t m = CollectGroup(lo, hi, s, e, s - h - 1, e + h + 1, true);
            const bool fresh = groupCount_ == 0;
            int32_t slot = FoundOrNew(off_, true, MaxExtent);
            if (slot < 0) break;
            ObjectInfo& o = *slots_[slot].object;
            // A new object has no box of its own yet, so it is set here before the minimum and
            // maximum below build on it.
            if (fresh) {
                o.left = s + off_;
                o.right = m + off_;
                o.top = y;
            }
            o.left = std::min(o.left, s + off_);
            o.right = std::max(o.right, m + off_);
            o.bottom = y;
            uint32_t size = o.size;
            double sum = o.greySum, sq = o.greySquareSum, ln = o.logSum;
            int32_t mn = o.greyMin, mx = o.greyMax;
            double hsum = o.highGreySum;
            int32_t hmn = o.highGreyMin, hmx = o.highGreyMax;
            uint32_t pores = o.poreCount;
            const uint16_t id = static_cast<uint16_t>(o.objectId);
            // Nearly the whole work goes this way; the loop over single pixels further down gives
            // the same values and is left for objects whose sums have grown too large.
            if (ExactInIntegers(o, m - s + 1, hrow != nullptr)) {
                AccumulateRun(o, RunPixels{row, hrow, srow, lrow, s, m}, lnT, b);
                ListAdd(cont, slot);
                // The gaps inside the run are filled in as well, so a pixel of the next line below
                // a bridged zero still meets this object.
                std::fill(cur_.begin() + s, cur_.begin() + m + 1, slot);
                s = m + 1;
                continue;
            }
            for (int32_t c = s; c <= m; ++c) {
                uint32_t v = row[c];
                // Zeros bridged by the spacing belong to the run but not to the object: they add
                // nothing to its size and do not pull its minimum down to 0.
                if (!v) continue;
                ++size;
                sum += v;
                sq += double(v) * v;
                int32_t t = 65535 - int32_t(v);
                if (b > 0) t = std::min(t + b, 65535);
                ln += lnT[t];
                mn = std::min<int32_t>(mn, v);
                mx = std::max<int32_t>(mx, v);
                if (hrow) {
                    int32_t hv = hrow[c];
                    hsum += hv;
                    hmn = std::min(hmn, hv);
                    hmx = std::max(hmx, hv);
                }
                if (srow) pores += srow[c];
                if (lrow) lrow[c] = id;
            }
            o.size = size;
            o.greySum = sum, o.greySquareSum = sq, o.logSum = ln;
            o.greyMin = mn, o.greyMax = mx;
            o.highGreySum = hsum, o.highGreyMin = hmn, o.highGreyMax = hmx;
            o.poreCount = pores;
            ListAdd(cont, slot);
            std::fill(cur_.begin() + s, cur_.begin() + m + 1, slot);
            s = m + 1;
        }
    }

    // Carry the columns that stay open for up to V lines.
    const int32_t v = vSpacing_;
    // Without vertical gaps no column is ever carried and every count stays 0.
    if (v > 0) runscan::CarryColumns(cur_.data(), prev_.data(), countdown_.data(), w, v);
    // Objects that disappeared for at most V lines stay open.
    std::vector<int32_t>& open = lists_[openIdx_];
    // Walked backwards because ListAdd fills the gap with the last entry. Going down, that entry
    // has already been judged; going up, it would be skipped.
    for (int32_t i = counts_[openIdx_] - 1; i >= 0; --i) {
        int32_t s = open[i];
        if (y - slots_[s].object->bottom <= v) ListAdd(cont, s);
    }
    FinishOpen(true);
    // The old map is emptied before the swap, so the next line starts with an empty cur_ and finds
    // this line's objects in prev_.
    std::fill_n(prev_.begin(), w, -1);
    std::swap(prev_, cur_);
    openIdx_ = cont;
}

// ---- finishing ------------------------------------------------------------------------

void LabelObjects::FinishOpen(bool allowDeferral) {
    std::vector<int32_t>& open = lists_[openIdx_];
    int32_t n = counts_[openIdx_];
    for (int32_t i = 0; i < n; ++i) {
        int32_t s = open[i];
        ObjectInfo* o = slots_[s].object;
        // The list entry is reset by hand and the count afterwards, because ListRemove would
        // reorder the list during the walk.
        slots_[s].list = -1;
        slots_[s].pos = -1;
        FreeSlot(s);
        Finish(o, allowDeferral);
    }
    counts_[openIdx_] = 0;
}

// Takes over the caller's reference and passes it on to deferred_, to the set-up image or to the
// output list, or releases it. The caller must not use the object afterwards.
void LabelObjects::Finish(ObjectInfo* o, bool allowDeferral) {
    const uint32_t height = static_cast<uint32_t>(o->bottom - o->top + 1);
    // Comes before the limits, so a tall object is not held against them itself; its pieces are,
    // when they come back through here.
    if (allowDeferral && labelMaxHeight_ != HeightLimit && height > labelMaxHeight_) {
        deferred_.push_back(o);
        return;
    }
    const Limits& l = limits_;
    const bool ok = Within(o->size, l.minSize, l.maxSize) &&
                    Within(uint32_t(o->left), l.minLeft, l.maxLeft) &&
                    Within(uint32_t(o->right), l.minRight, l.maxRight) &&
                    Within(uint32_t(o->top), l.minTop, l.maxTop) &&
                    Within(uint32_t(o->bottom), l.minBottom, l.maxBottom) &&
                    Within(uint32_t(o->right - o->left + 1), l.minWidth, l.maxWidth) &&
                    Within(height, l.minHeight, l.maxHeight) &&
                    Within(uint32_t(o->greyMin), l.minGreyMin, l.maxGreyMin) &&
                    Within(uint32_t(o->greyMax), l.minGreyMax, l.maxGreyMax) &&
                    Within(o->greySum, l.minSum, l.maxSum) &&
                    Within(o->GetMeanGrey(), l.minAvg, l.maxAvg) &&
                    Within(o->GetGreyStdDev(), l.minStdDev, l.maxStdDev);
    if (!ok) {
        if (labelSetup_ && label_)
            labelSetup_->AddEntry(o);
        else
            o->Release();
        return;
    }
    list_->Add(o);
    ++accepted_;
    if (labelSetup_ && label_) {
        // The object now has two holders, the output list and the set-up image, and each needs its
        // own reference.
        o->AddRef();
        labelSetup_->AddEntry(o);
    }
    if (mask_ && label_) {
        const uint16_t id = static_cast<uint16_t>(o->objectId);
        for (int32_t y = o->top; y <= o->bottom; ++y) {
            size_t r = static_cast<size_t>(y) * stride_;
            // The box can also cover pixels of other objects, so the label decides which ones go
            // into the mask.
            for (int32_t x = o->left; x <= o->right; ++x)
                if (label_[r + x] == id) mask_[r + x] = maskPositive_ ? in_[r + x] : 0;
        }
    }
}

// ---- the column pass ------------------------------------------------------------------

void LabelObjects::ColumnPass(ObjectInfo* tall) {
    const int32_t t0 = tall->top;
    const int32_t height = tall->bottom - tall->top + 1;
    // The maps are indexed by line in this pass and hold MaxExtent entries, so a taller object has
    // no room in them.
    if (height > MaxExtent) {
        TraceFormat("ERROR: LabelObjects: %S: an object of %d lines is taller than %d; dropped!",
                    GetName(), height, static_cast<int>(MaxExtent));
        lost_ = true;
        tall->Release();
        return;
    }
    const int32_t n = height;
    const uint16_t id = static_cast<uint16_t>(tall->objectId);
    const double* lnT = LogTable();
    // Columns are taken from left to right and the pixels get their piece's number on the way, so
    // the old number remains in the columns still to come.
    for (int32_t x = tall->left; x <= tall->right; ++x) {
        const int32_t cont = openIdx_ ^ 1;
        int32_t r = 0;
        while (r < n) {
            if (label_[static_cast<size_t>(t0 + r) * stride_ + x] != id) {
                ++r;
                continue;
            }
            int32_t s = r, e = r;
            while (e + 1 < n && label_[static_cast<size_t>(t0 + e + 1) * stride_ + x] != 0) ++e;
            r = e + 1;
            while (s <= e) {
                // No spacing applies here: a run joins pieces that the previous column has on the
                // same lines. CollectGroup cuts where joining two pieces would be too tall, and
                // LimitPiece where the run itself would make one too tall.
                int32_t m = LimitPiece(s, CollectGroup(s, e, s, e, -1, -1, false), t0);
                bool fresh = groupCount_ == 0;
                int32_t slot = FoundOrNew(t0, false, n);
                if (slot < 0) break;
                ObjectInfo& o = *slots_[slot].object;
                if (fresh) {
                    o.left = o.right = x;
                    o.top = s + t0;
                    o.bottom = m + t0;
                } else {
                    o.top = std::min(o.top, s + t0);
                    o.bottom = std::max(o.bottom, m + t0);
                    // Columns come in rising order, so x is the rightmost column so far. The left
                    // edge was set when the piece was created and changes only through a merge.
                    o.right = x;
                }
                const uint16_t oid = static_cast<uint16_t>(o.objectId);
                for (int32_t k = s; k <= m; ++k) {
                    size_t at = static_cast<size_t>(t0 + k) * stride_ + x;
                    uint32_t v = in_[at];
                    if (!v) continue;
                    // The piece is measured anew from its pixels; the values gathered for the
                    // whole object in the row pass are not divided up.
                    ++o.size;
                    o.greySum += v;
                    o.greySquareSum += double(v) * v;
                    o.logSum += lnT[65535 - v];
                    o.greyMin = std::min<int32_t>(o.greyMin, v);
                    o.greyMax = std::max<int32_t>(o.greyMax, v);
                    if (high_) {
                        int32_t hv = high_[at];
                        o.highGreySum += hv;
                        o.highGreyMin = std::min(o.highGreyMin, hv);
                        o.highGreyMax = std::max(o.highGreyMax, hv);
                    }
                    if (sums_) o.poreCount += sums_[at];
                    label_[at] = oid;
                }
                ListAdd(cont, slot);
                std::fill(cur_.begin() + s, cur_.begin() + m + 1, slot);
                s = m + 1;
            }
        }
        // Deferral is off in this pass. Label is walking deferred_ at this moment, and appending
        // to it could invalidate that walk.
        FinishOpen(false);
        std::fill_n(prev_.begin(), n, -1);
        std::swap(prev_, cur_);
        openIdx_ = cont;
    }
    // Closes the pieces that reach the last column. The maps are then emptied over the lines used,
    // ready for the next tall object or the next image.
    FinishOpen(false);
    ClearMaps(n);
    tall->Release();
}

// ---- dump -----------------------------------------------------------------------------

void LabelObjects::Dump() {
    // Must run before Process lets go of list_. Objects that failed the limits are not listed,
    // while pieces of tall objects appear as objects of their own.
    TraceFormatW(L"%s (%s): Number of objects: %d", GetName(), GetOperatorName().c_str(),
                 accepted_);
    TraceText("Label-ID   Left Top Right Bottom   Size   GrayValueSum GrayValueMin GrayValueMax "
              "GrayValueAvg   LnGrayValueSum  GrayValueStdDev Porosity");
    for (ObjectInfo* o : list_->GetEntries())
        TraceFormat("%4d %4d %4d %4d %4d %8d %15.8g %8d %8d %15.8g %15.8g %15.8g %1.4g",
                    o->objectId, o->left, o->top, o->right, o->bottom, static_cast<int>(o->size),
                    o->greySum, o->greyMin, o->greyMax, o->GetMeanGrey(), o->logSum,
                    o->GetGreyStdDev(), o->GetPorosity());
}
