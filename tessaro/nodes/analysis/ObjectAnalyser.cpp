/*
 * Judges the objects found in one image and turns the verdict into results, display marks and
 * rejects. Process wraps the objects of the input list in decorated records, sorts them into good
 * and bad by the object conditions and sums up both groups. For an image marked for container
 * reject, the set conditions then judge the used group as a whole; otherwise the good or the bad
 * objects are rejected one by one. The methods share image_, view_, objects_ and the sums, which
 * Process has to fill before the reject and result methods run. An image that cannot be judged is
 * passed to ReportLostOutput.
 */
#include "tessaro/nodes/analysis/ObjectAnalyser.h"

#include <limits>
#include <new>
#include <typeinfo>

#include "Base/EventCodes.h"
#include "Base/Trace.h"
#include "IniManager/IniFile.h"
#include "tessaro/core/records/DecoratedObjectInfo.h"
#include "tessaro/core/records/DisplayInfo.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/records/ObjectInfo.h"
#include "tessaro/core/records/ObjectInfoList.h"
#include "tessaro/core/config/PhysicalValueDescription.h"
#include "tessaro/core/records/RejectInfo.h"
#include "tessaro/core/records/ResultInfo.h"
#include "tessaro/core/records/TessaroResourceServer.h"
#include "tessaro/pipe/ImageProcessor.h"
#include "tessaro/pipe/Pipe.h"
#include "tessaro/pipe/PipeHost.h"

namespace {

constexpr double kDMax = std::numeric_limits<double>::max();
constexpr uint32_t kUMax = 4294967295u;
const wchar_t* const kAggregateNames[ObjectAnalyser::AggregateCount] = {L"Min", L"Max", L"Sum",
                                                                        L"Avg"};

void OutOfMemory(const char* text) {
    TraceText(text);
    RaiseEvent(EVENT_OUT_OF_MEMORY);
}

// Joins bound, aggregate and measure into one ini key: bound Min, a = 1 and a measure named Size
// give MinAllObjectsMaxSize, the lower limit for the largest size in the set. Reading and writing
// both build their keys here, so they cannot drift apart.
std::wstring SetKey(const wchar_t* bound, int a, int m) {
    return std::wstring(bound) + L"AllObjects" + kAggregateNames[a] + ObjectInfoSum::Name(m);
}

// The object's measures as unsigned and as double values.
void Measures(const DecoratedObjectInfo& d, uint32_t* u, double* v) {
    // A measure is filled in just one of the two arrays, and IsUnsigned has to name that same
    // array, or a condition would be tested against the 0 the callers put there first. The object
    // info must not be null.
    const ObjectInfo& o = *d.GetObjectInfo();
    using A = ObjectAnalyser;
    u[A::OSize] = o.size;
    // A negative coordinate wraps to a large unsigned value: -1 becomes 4294967295, which still
    // passes the default maximum.
    u[A::OLeft] = uint32_t(o.left);
    u[A::ORight] = uint32_t(o.right);
    u[A::OTop] = uint32_t(o.top);
    u[A::OBottom] = uint32_t(o.bottom);
    u[A::OWidth] = uint32_t(o.GetWidth());
    u[A::OHeight] = uint32_t(o.GetHeight());
    u[A::OGrayValueMin] = uint32_t(o.greyMin);
    u[A::OGrayValueMax] = uint32_t(o.greyMax);
    v[A::OGrayValueSum] = o.greySum;
    v[A::OGrayValueAvg] = o.GetMeanGrey();
    v[A::OGrayValueStdDev] = o.GetGreyStdDev();
    // The weight is taken from the record and not computed here, so value has to be set before any
    // condition is tested.
    v[A::OWeight] = d.value;
    u[A::OGrayValueMinHi] = uint32_t(o.highGreyMin);
    u[A::OGrayValueMaxHi] = uint32_t(o.highGreyMax);
    v[A::OGrayValueSumHi] = o.highGreySum;
    v[A::OGrayValueAvgHi] = o.GetMeanGreyHigh();
    v[A::OPorosity] = o.GetPorosity();
}

}  // namespace

ObjectAnalyser::ObjectAnalyser(int32_t inputs, int32_t outputs, const std::wstring& iniPath,
                               ImageProcessor* owner, PipeCoreIfc* core)
    : TessaroNode(inputs, outputs, iniPath, owner, core) {
    objects_.reserve(1024);
    // During construction this reaches the version of this class even when a derived object is
    // being built, so overrides in a derived class do not take part in this first read.
    ReadSettings();
}

ObjectAnalyser::~ObjectAnalyser() {
    ReleaseObjects();
    // Balances the StartTimer(true) from ReadSettings, and only if this node has asked for the
    // timer.
    if (timerInUse_ && owner_) owner_->StartTimer(false);
}

TessaroNode* ObjectAnalyser::Create(const std::wstring& iniPath, ImageProcessor* owner,
                                    PipeCoreIfc* core, const NodePorts&) {
    return new ObjectAnalyser(1, 0, iniPath, owner, core);
}

const std::type_info& ObjectAnalyser::GetInputType(int) { return typeid(ObjectInfoList); }
bool ObjectAnalyser::HasOutputType(int, const std::type_info&) { return false; }

double ObjectAnalyser::ObjectMeasureValue(const DecoratedObjectInfo& d, int m) {
    // No object info or an index out of range gives 0, which a caller cannot tell from a measured
    // 0.
    if (!d.GetObjectInfo() || m < 0 || m >= ObjectMeasureCount) return 0.0;
    uint32_t u[ObjectMeasureCount] = {};
    double v[ObjectMeasureCount] = {};
    Measures(d, u, v);
    return IsUnsigned(m) ? double(u[m]) : v[m];
}

bool ObjectAnalyser::IsUnsigned(int m) {
    // Relies on the enum order: everything up to OGrayValueMax is unsigned. A new measure placed
    // in that range becomes unsigned here, in Measures' arrays and in the type of its ini keys.
    return m <= OGrayValueMax || m == OGrayValueMinHi || m == OGrayValueMaxHi;
}

const wchar_t* ObjectAnalyser::MeasureName(int m) {
    // The order has to match the measure enum. The names are also the tails of the ini keys, as in
    // MinSize and MaxSize, so renaming one detaches the settings already stored under it.
    static const wchar_t* const names[ObjectMeasureCount] = {
            L"Size",           L"Left",           L"Right",          L"Top",
            L"Bottom",         L"Width",          L"Height",         L"GrayValueMin",
            L"GrayValueMax",   L"GrayValueSum",   L"GrayValueAvg",   L"GrayValueStdDev",
            L"Weight",         L"GrayValueMinHi", L"GrayValueMaxHi", L"GrayValueSumHi",
            L"GrayValueAvgHi", L"Porosity"};
    return m >= 0 && m < ObjectMeasureCount ? names[m] : L"";
}

bool ObjectAnalyser::IsUnsignedAggregate(int m, int a) {
    // An average is fractional even over whole numbers. Totals and extremes are asked for
    // separately, since a measure may use different types for the two.
    if (a == AAvg) return false;
    if (a == ASum) return ObjectInfoSum::UnsignedTotal(m);
    return ObjectInfoSum::UnsignedMinMax(m);
}

// ---- conditions -----------------------------------------------------------------------

int ObjectAnalyser::ResetObjectCondition(int i) {
    // An index out of range changes nothing and is returned as it came, so the return value does
    // not show whether a reset took place.
    if (i < 0 || i >= MaxConditions) return i;
    ObjectCondition& c = objectConditions_[i];
    for (int m = 0; m < ObjectMeasureCount; ++m) {
        // The weight limits keep their present values through a reset.
        if (m == OWeight) continue;
        // Both number types are filled, whichever one the measure uses. The size starts at 1, so
        // an object of size 0 fails even an otherwise open condition.
        c.umin[m] = m == OSize ? 1 : 0;
        c.umax[m] = kUMax;
        c.dmin[m] = 0.0;
        c.dmax[m] = m == OPorosity ? 1.0 : kDMax;
    }
    return i;
}

int ObjectAnalyser::ResetSetCondition(int i) {
    if (i < 0 || i >= MaxConditions) return i;
    SetCondition& c = setConditions_[i];
    c.minCount = 0;
    c.maxCount = kUMax;
    for (int m = 0; m < ObjectInfoSum::SetMeasureCount; ++m) {
        if (m == ObjectInfoSum::Weight) continue;
        for (int a = 0; a < AggregateCount; ++a) {
            c.umin[m][a] = 0;
            c.umax[m][a] = kUMax;
            c.dmin[m][a] = 0.0;
            // Minimum, maximum and average of the porosity stay within 1, but the sum does not:
            // three objects of 0.5 make 1.5, so its limit has to stay open.
            c.dmax[m][a] = m == ObjectInfoSum::Porosity && a != ASum ? 1.0 : kDMax;
        }
    }
    return i;
}

void ObjectAnalyser::ReadObjectCondition(int i, const std::wstring& section) {
    // Needs an open ini file and an index below MaxConditions. A missing key sets its limit to the
    // default, so nothing remains from an earlier read. Unlike the reset, this covers the weight
    // too.
    ObjectCondition& c = objectConditions_[i];
    for (int m = 0; m < ObjectMeasureCount; ++m) {
        std::wstring lo = std::wstring(L"Min") + MeasureName(m);
        std::wstring hi = std::wstring(L"Max") + MeasureName(m);
        if (IsUnsigned(m)) {
            c.umin[m] = iniFile_->ReadUInt(section, lo, m == OSize ? 1 : 0);
            c.umax[m] = iniFile_->ReadUInt(section, hi, kUMax);
        } else {
            c.dmin[m] = iniFile_->ReadDouble(section, lo, 0.0);
            c.dmax[m] = iniFile_->ReadDouble(section, hi, m == OPorosity ? 1.0 : kDMax);
        }
    }
}

void ObjectAnalyser::ReadSetCondition(int i, const std::wstring& section) {
    SetCondition& c = setConditions_[i];
    c.minCount = iniFile_->ReadUInt(section, L"MinAllObjectsCount", 0);
    c.maxCount = iniFile_->ReadUInt(section, L"MaxAllObjectsCount", kUMax);
    for (int m = 0; m < ObjectInfoSum::SetMeasureCount; ++m)
        for (int a = 0; a < AggregateCount; ++a) {
            std::wstring lo = SetKey(L"Min", a, m), hi = SetKey(L"Max", a, m);
            if (IsUnsignedAggregate(m, a)) {
                c.umin[m][a] = iniFile_->ReadUInt(section, lo, 0);
                c.umax[m][a] = iniFile_->ReadUInt(section, hi, kUMax);
            } else {
                // The same exception for the porosity sum as in ResetSetCondition; the two have to
                // agree on what an open condition is.
                double top = m == ObjectInfoSum::Porosity && a != ASum ? 1.0 : kDMax;
                c.dmin[m][a] = iniFile_->ReadDouble(section, lo, 0.0);
                c.dmax[m][a] = iniFile_->ReadDouble(section, hi, top);
            }
        }
}

bool ObjectAnalyser::MatchesObjectCondition(const DecoratedObjectInfo& object) const {
    // Without conditions every object is good. This comes before the test for object info, so even
    // a record without one passes here.
    if (objectConditionCount_ == 0) return true;
    if (!object.GetObjectInfo()) return false;
    uint32_t u[ObjectMeasureCount] = {};
    double v[ObjectMeasureCount] = {};
    Measures(object, u, v);
    // One fulfilled condition is enough, but within it every measure has to lie in its range,
    // limits included: with sizes 10 to 50, 50 passes and 51 fails. A NaN measure fails both
    // comparisons and with them the condition.
    for (int i = 0; i < objectConditionCount_; ++i) {
        const ObjectCondition& c = objectConditions_[i];
        bool ok = true;
        for (int m = 0; m < ObjectMeasureCount && ok; ++m)
            ok = IsUnsigned(m) ? c.umin[m] <= u[m] && u[m] <= c.umax[m]
                               : c.dmin[m] <= v[m] && v[m] <= c.dmax[m];
        if (ok) return true;
    }
    return false;
}

bool ObjectAnalyser::MatchesSetCondition(ObjectInfoSum& sum) const {
    // Process rejects when this result equals rejectGoodSet_. Without set conditions that means:
    // if rejectGoodSet_ is true, one used object is enough for a reject; if it is false, the
    // result is true and never equals it, so nothing is rejected.
    if (setConditionCount_ == 0) return sum.count > 0 || !rejectGoodSet_;
    // An empty sum is put through Zero before its extremes and average are compared. This changes
    // the caller's sum, which is why the parameter is not const.
    if (sum.count == 0) sum.Zero();
    for (int i = 0; i < setConditionCount_; ++i) {
        const SetCondition& c = setConditions_[i];
        // The count is checked first, and a failure there skips the measures of this condition. As
        // with objects, one fulfilled condition is enough.
        bool ok = c.minCount <= sum.count && sum.count <= c.maxCount;
        for (int m = 0; m < ObjectInfoSum::SetMeasureCount && ok; ++m)
            for (int a = 0; a < AggregateCount && ok; ++a) {
                if (IsUnsignedAggregate(m, a)) {
                    // The average never gets here, because IsUnsignedAggregate is false for it, so
                    // the last choice can only be the sum.
                    uint32_t x = a == AMin ? sum.umin[m] : a == AMax ? sum.umax[m] : sum.utotal[m];
                    ok = c.umin[m][a] <= x && x <= c.umax[m][a];
                } else {
                    double x = a == AMin   ? sum.GetMin(m)
                               : a == AMax ? sum.GetMax(m)
                               : a == ASum ? sum.GetSum(m)
                                           : sum.GetAvg(m);
                    ok = c.dmin[m][a] <= x && x <= c.dmax[m][a];
                }
            }
        if (ok) return true;
    }
    return false;
}

// ---- settings -------------------------------------------------------------------------

void ObjectAnalyser::ReadSettings() {
    TessaroNode::ReadSettings();
    // Without an ini file the members keep the values they have.
    if (!iniFile_) return;
    IniFile* f = iniFile_;
    const wchar_t* s = L"ObjectAnalyser";
    rejectBank_ = f->ReadInt(s, L"RejectBank", 0);
    useGoodObjects_ = f->ReadInt(s, L"UseGoodObjects", 1) != 0;
    rejectGoodSet_ = f->ReadInt(s, L"RejectGoodSet", 1) != 0;
    rejectGoodObjects_ = f->ReadInt(s, L"RejectGoodObjects", 0) != 0;
    displayGoodObjects_ = f->ReadInt(s, L"DisplayGoodObjects", 0) != 0;
    rejectOnUnusedObjects_ = f->ReadInt(s, L"RejectOnUnusedObjects", 0) != 0;
    const int32_t superLearn = f->ReadInt(s, L"SuperLearnMode", 0);
    // Only a change of mode acts, so reading the settings again while learning goes on does not
    // throw away what was collected. Going from 1 to 2 empties learnBad_ and leaves learnGood_ as
    // it is.
    if (superLearn != superLearnMode_) {
        if (superLearn == 0)
            FinishSuperLearn();
        else if (superLearn == 1)
            learnGood_.Reset();
        else if (superLearn == 2)
            learnBad_.Reset();
    }
    // Stored after the switch, so that FinishSuperLearn still runs with the old mode in the
    // member.
    superLearnMode_ = superLearn;
    createObjectReasons_ = f->ReadInt(s, L"CreateObjectReasons", 0) != 0;
    objectReasonIdx_ = f->ReadInt(s, L"ObjectReasonIdx", 0);
    rejectPrevious_ = f->ReadInt(L"MultiObjectReject", L"RejectPreviousProduct", 0) != 0;
    rejectNext_ = f->ReadInt(L"MultiObjectReject", L"RejectNextProduct", 0) != 0;
    const bool needTimer = rejectPrevious_ || rejectNext_;
    // The timer is started or stopped on a change only, which keeps the calls balanced however
    // often the settings are read. The destructor relies on timerInUse_ for the same reason.
    if (needTimer != timerInUse_) {
        timerInUse_ = needTimer;
        if (owner_) owner_->StartTimer(needTimer);
    }

    // The count is held between 0 and MaxConditions, the size the condition arrays allow; entries
    // beyond that are ignored. The key names in this section are themselves the names of the
    // sections that hold the limits.
    objectConditionCount_ =
            std::min(std::max(f->GetKeyCount(L"ObjectCondition"), 0), MaxConditions);
    for (int i = 0; i < objectConditionCount_; ++i) {
        const wchar_t* key = f->GetKeyName(L"ObjectCondition", i);
        // The section name is kept because WriteSettings stores the limits under it again.
        objectSections_[i] = key ? key : L"";
        ReadObjectCondition(i, objectSections_[i]);
    }
    setConditionCount_ = std::min(std::max(f->GetKeyCount(L"SetCondition"), 0), MaxConditions);
    for (int i = 0; i < setConditionCount_; ++i) {
        const wchar_t* key = f->GetKeyName(L"SetCondition", i);
        setSections_[i] = key ? key : L"";
        ReadSetCondition(i, setSections_[i]);
    }
    ReadResults();
    enableDump_ = f->ReadInt(L"DumpToFile", L"EnableDump", 0) != 0;
    const wchar_t* dump = f->ReadString(L"DumpToFile", L"DumpFile", L"");
    dumpFile_ = dump ? dump : L"";
    // Runs at every read of the settings while the dump is enabled, and after dumpFile_ has been
    // set.
    if (enableDump_) WriteDumpHeader();
}

void ObjectAnalyser::ReadResults() {
    ClearValueDescriptions();
    // These pointers refer to entries of the description list, so they have to be dropped together
    // with it. A count type the ini file no longer has then stays null, and AddResult skips it.
    countDescription_ = goodCountDescription_ = badCountDescription_ = nullptr;
    const int n = iniFile_->GetKeyCount(L"Result");
    for (int i = 0; i < n; ++i) {
        const wchar_t* key = iniFile_->GetKeyName(L"Result", i);
        if (!key) continue;
        // The nothrow form turns a failed allocation into null, so one missing description costs
        // its own result and the others are still read.
        auto* d = new (std::nothrow) PhysicalValueDescription(iniFile_, key, owner_);
        if (!d) {
            OutOfMemory("ERROR: ObjectAnalyser: Out of memory! (PhysicalValueDescription).");
            continue;
        }
        d->SetOperatorIndex(operatorIndex_);
        // If two entries have the same count type, the later one receives the count; both stay in
        // the list.
        if (d->Type == 6)
            countDescription_ = d;
        else if (d->Type == 7)
            goodCountDescription_ = d;
        else if (d->Type == 8)
            badCountDescription_ = d;
        AddValueDescription(d);
    }
}

void ObjectAnalyser::WriteSettings() {
    TessaroNode::WriteSettings();
    if (!iniFile_) return;
    IniFile* f = iniFile_;
    const wchar_t* s = L"ObjectAnalyser";
    f->WriteInt(s, L"RejectBank", rejectBank_);
    f->WriteInt(s, L"UseGoodObjects", useGoodObjects_ ? 1 : 0);
    f->WriteInt(s, L"RejectGoodSet", rejectGoodSet_ ? 1 : 0);
    f->WriteInt(s, L"RejectGoodObjects", rejectGoodObjects_ ? 1 : 0);
    f->WriteInt(s, L"DisplayGoodObjects", displayGoodObjects_ ? 1 : 0);
    f->WriteInt(s, L"RejectOnUnusedObjects", rejectOnUnusedObjects_ ? 1 : 0);
    // Only the conditions in use are written, each to the section it was read from, with
    // IsUnsigned choosing the same number type as on reading.
    for (int i = 0; i < objectConditionCount_; ++i) {
        const std::wstring& section = objectSections_[i];
        const ObjectCondition& c = objectConditions_[i];
        for (int m = 0; m < ObjectMeasureCount; ++m) {
            std::wstring lo = std::wstring(L"Min") + MeasureName(m);
            std::wstring hi = std::wstring(L"Max") + MeasureName(m);
            if (IsUnsigned(m)) {
                f->WriteUInt(section, lo, c.umin[m]);
                f->WriteUInt(section, hi, c.umax[m]);
            } else {
                // Seventeen significant digits are enough to read a double back exactly, so with
                // twenty the limits, the largest double included, survive writing and reading
                // unchanged.
                f->WriteFormat(section, lo, L"%.20g", c.dmin[m]);
                f->WriteFormat(section, hi, L"%.20g", c.dmax[m]);
            }
        }
    }
    for (int i = 0; i < setConditionCount_; ++i) {
        const std::wstring& section = setSections_[i];
        const SetCondition& c = setConditions_[i];
        f->WriteUInt(section, L"MinAllObjectsCount", c.minCount);
        f->WriteUInt(section, L"MaxAllObjectsCount", c.maxCount);
        for (int m = 0; m < ObjectInfoSum::SetMeasureCount; ++m)
            for (int a = 0; a < AggregateCount; ++a) {
                std::wstring lo = SetKey(L"Min", a, m), hi = SetKey(L"Max", a, m);
                if (IsUnsignedAggregate(m, a)) {
                    f->WriteUInt(section, lo, c.umin[m][a]);
                    f->WriteUInt(section, hi, c.umax[m][a]);
                } else {
                    f->WriteFormat(section, lo, L"%.20g", c.dmin[m][a]);
                    f->WriteFormat(section, hi, L"%.20g", c.dmax[m][a]);
                }
            }
    }
}

// ---- one image ------------------------------------------------------------------------

double ObjectAnalyser::GetObjectWeight(const DecoratedObjectInfo&) { return 0.0; }
// With the weights at 0 the default weight limits are met, while any weight minimum above 0 rules
// out every object.
double ObjectAnalyser::GetSumWeight(const ObjectInfoSum&) { return 0.0; }

ImageInfo* ObjectAnalyser::CurrentImage() { return owner_ ? owner_->GetCurrentInfo() : nullptr; }

void ObjectAnalyser::ReleaseObjects() {
    // An entry of objects_ stands for one reference, given back here. Clearing the vector keeps
    // its capacity, so the 1024 places reserved at construction are not allocated again for each
    // image.
    for (DecoratedObjectInfo* d : objects_) d->Release();
    objects_.clear();
}

void ObjectAnalyser::DecorateObjects(ObjectInfoList* list) {
    // The records of one image live until the next one is decorated or the node is destroyed, so
    // they can still be read after Process has ended.
    ReleaseObjects();
    if (!list) return;
    TessaroResourceServer* pools = core_ ? core_->GetResourceServer() : nullptr;
    for (ObjectInfo* o : list->GetEntries()) {
        DecoratedObjectInfo* d = pools ? pools->GetDecoratedObjectInfo() : nullptr;
        if (!d) {
            // The object cannot be judged: the image must not pass.
            OutOfMemory("ERROR: ObjectAnalyser: Out of memory! (DecoratedObjectInfos).");
            ReportLostOutput();
            // The remaining objects are still decorated and judged; the report covers the one that
            // is left out.
            continue;
        }
        d->SetObjectInfo(o);
        // Set explicitly, so that a record from the pool brings no weight or verdict from an
        // earlier use.
        d->value = 0.0;
        d->selected = 0;
        objects_.push_back(d);
    }
}

bool ObjectAnalyser::IsUsed(const DecoratedObjectInfo& d) const {
    // Used objects are the selected ones if useGoodObjects_ is true and the unselected ones if it
    // is false. The learning loop and the display marks both go by this.
    return (d.selected != 0) == useGoodObjects_;
}

void ObjectAnalyser::Process(bool learning) {
    auto* list = dynamic_cast<ObjectInfoList*>(GetInput(0));
    image_ = CurrentImage();
    view_ = nullptr;
    // Without a list there is nothing to judge, which is not the same as an empty list: that one
    // is judged with a count of 0.
    if (!list) {
        TraceFormat("ERROR: ObjectAnalyser(%d): no object list; the image is not judged!", id_);
        ReportLostOutput();
        return;
    }
    DecorateObjects(list);
    if (image_) view_ = image_->GetImage(list->viewIndex);
    all_.Reset();
    good_.Reset();
    bad_.Reset();
    for (DecoratedObjectInfo* d : objects_) {
        // The weight comes first, because both the sums and the object conditions read it from the
        // record.
        d->value = GetObjectWeight(*d);
        all_.Add(*d);
        d->selected = MatchesObjectCondition(*d) ? 1 : 0;
        (d->selected ? good_ : bad_).Add(*d);
    }
    // The collected sums take in all objects, whether good or bad, and do so for learning images
    // too.
    if (superLearnMode_ == 1)
        learnGood_.Add(all_);
    else if (superLearnMode_ == 2)
        learnBad_.Add(all_);
    // A learning image ends here: it gives no results, no dump line and no reject.
    if (learning) {
        LoopBackUsedObjects();
        return;
    }
    // The weight totals are replaced once all objects have been added, and before the results and
    // set conditions that may read them.
    all_.dtotal[ObjectInfoSum::Weight] = GetSumWeight(all_);
    good_.dtotal[ObjectInfoSum::Weight] = GetSumWeight(good_);
    bad_.dtotal[ObjectInfoSum::Weight] = GetSumWeight(bad_);
    if (!image_ || !view_) {
        TraceFormat("ERROR: ObjectAnalyser(%d): no image of view %d; the image is not judged!", id_,
                    list->viewIndex);
        ReportLostOutput();
        return;
    }
    AddResultInfos(image_, core_ ? core_->GetResourceServer() : nullptr);
    if (enableDump_ && Pipe::GetImageMode() == 2) WriteDumpLine();

    if (image_->containerReject) {
        uint32_t unused = useGoodObjects_ ? bad_.count : good_.count;
        // A single unused object rejects the container before the set conditions are looked at.
        // With useGoodObjects_ true that is one bad object, however well the good ones match.
        if (rejectOnUnusedObjects_ && unused > 0) {
            Reject(true);
            return;
        }
        bool s = MatchesSetCondition(useGoodObjects_ ? good_ : bad_);
        // A matching set is rejected if rejectGoodSet_ is true, a failing one if it is false. The
        // flag passed to Reject has no effect for a container, as that branch returns before
        // reading it.
        if (s == rejectGoodSet_) Reject(true);
    } else if (rejectGoodObjects_) {
        // With single rejects the flag names the group to reject: true for the good objects, false
        // for the bad ones. Set conditions play no part here.
        if (good_.count > 0) Reject(true);
    } else if (bad_.count > 0) {
        Reject(false);
    }
}

void ObjectAnalyser::LoopBackUsedObjects() {
    TessaroResourceServer* pools = core_ ? core_->GetResourceServer() : nullptr;
    ObjectInfoList* list = pools ? pools->GetObjectInfoList() : nullptr;
    if (!list) {
        OutOfMemory("ERROR: ObjectAnalyser: Out of memory! (ObjectInfoLists).");
        return;
    }
    // The list holds references of its own here, so that its release gives back only those.
    for (DecoratedObjectInfo* d : objects_) {
        if (!IsUsed(*d) || !d->GetObjectInfo()) continue;
        d->GetObjectInfo()->AddRef();
        list->Add(d->GetObjectInfo());
    }
    // If the source is not a TessaroNode the list goes nowhere, but it is still released below.
    if (auto* source = dynamic_cast<TessaroNode*>(GetInputSourceNode(0)))
        source->AutoLearnLoopBack(list);
    list->Release();
}

void ObjectAnalyser::AddResult(PhysicalValueDescription* d, double value, const char* label,
                               TessaroResourceServer* pools) {
    // No description means that the settings do not ask for this result, so this is not an error.
    if (!d) return;
    ResultInfo* r = pools ? pools->GetResultInfo() : nullptr;
    if (!r) {
        OutOfMemory("ERROR: ObjectAnalyser: Out of memory! (ResultInfos).");
        return;
    }
    r->value = value;
    r->valueId = d->GetUniqueID();
    r->name = d->Name;
    r->unit = d->Unit;
    int32_t pairs = 0;
    for (int i = 0; i < setConditionCount_; ++i) {
        const SetCondition& c = setConditions_[i];
        // Conditions with open count limits are left out and the others move up. Count limits of 0
        // to 4294967295, 2 to 4 and 5 to 5 give two pairs: 2/4 at index 0 and 5/5 at index 1.
        if (c.minCount == 0 && c.maxCount == kUMax) continue;
        r->SetValue(uint32_t(pairs), c.minCount);
        r->SetSecondValue(uint32_t(pairs), c.maxCount);
        ++pairs;
    }
    r->pairCount = pairs;
    image_->AddResultInfo(r);
    if (verbose_) TraceFormat(plat::RuntimeFormat(label), GetOperatorName().c_str(), value);
}

void ObjectAnalyser::AddResultInfos(ImageInfo*, TessaroResourceServer* pools) {
    // The counts become double on their way through the value parameter, which is what %f in the
    // label needs.
    AddResult(countDescription_, all_.count, "%S: Count = %f", pools);
    AddResult(goodCountDescription_, good_.count, "%S: GoodCount = %f", pools);
    AddResult(badCountDescription_, bad_.count, "%S: BadCount = %f", pools);
}

// ---- rejects --------------------------------------------------------------------------

void ObjectAnalyser::MarkUsedObjects(int32_t& marks) {
    // Runs after Reject has checked core_ and view_, and does not check them again.
    TessaroResourceServer* pools = core_->GetResourceServer();
    // Mind the order of the arguments: left, top, bottom, right. The result tells whether a mark
    // was made, so that failed ones are not counted.
    auto mark = [&](int32_t l, int32_t t, int32_t b, int32_t r, int32_t size) {
        DisplayInfo* info = pools->GetDisplayInfo();
        if (!info) {
            OutOfMemory("ERROR: ObjectAnalyser: Out of memory! (DisplayInfos).");
            return false;
        }
        info->left = l, info->top = t, info->bottom = b, info->right = r;
        info->objectSize = size;
        info->operatorIndex = operatorIndex_;
        info->operatorId = operatorId_;
        info->text = GetOperatorName();
        view_->AddDisplayInfo(info);
        return true;
    };
    marks = 0;
    for (DecoratedObjectInfo* d : objects_) {
        const ObjectInfo* o = d->GetObjectInfo();
        if (!IsUsed(*d) || !o) continue;
        if (mark(o->left, o->top, o->bottom, o->right, int32_t(o->size))) ++marks;
    }
    // If no object could be marked, the whole valid region is framed, so the reject still shows.
    // This frame does not raise marks, which stays 0 for AddObjectReason.
    if (marks == 0)
        mark(view_->firstColumn, view_->firstLine, view_->lastLine, view_->lastColumn, 0);
}

void ObjectAnalyser::AddObjectReason(int32_t marks) {
    if (!createObjectReasons_) return;
    int32_t kind = 0, count = marks;
    if (setConditionCount_ == 1) {
        const SetCondition& c = setConditions_[0];
        // Only a single set condition that demands an exact count other than 0 can give a
        // difference. With 5 demanded and 3 marked the reason is kind 1 with 2; with 7 marked the
        // unsigned difference wraps and becomes -2 as int32_t. If the counts agree, it stays kind
        // 0 with the number of marks.
        if (c.minCount == c.maxCount && c.minCount != 0 && c.minCount != uint32_t(marks)) {
            kind = 1;
            count = int32_t(c.minCount - uint32_t(marks));
        }
    }
    image_->AddRejectReason(objectReasonIdx_, kind, count);
}

void ObjectAnalyser::Reject(bool flag) {
    if (!image_ || !view_ || !core_) return;
    TessaroResourceServer* pools = core_->GetResourceServer();
    int32_t marks = 0;
    // The marks come first, because their number goes into the reject reason below.
    MarkUsedObjects(marks);
    const ImageData& v = *view_;
    if (image_->containerReject) {
        RejectInfo* r = pools->GetRejectInfo();
        if (!r) {
            OutOfMemory("ERROR: ObjectAnalyser: Out of memory! (RejectInfos). Possible loss of "
                        "reject!");
            ReportLostOutput();
        } else {
            r->xStart = v.pixelOffset + v.firstColumn;
            r->xEnd = v.pixelOffset + v.lastColumn;
            r->startBeltPosition = r->endBeltPosition = -1;
            if (v.lastLine >= v.boundaryLines) {
                r->startBeltPosition = v.GetBeltPosition(uint32_t(v.firstLine + v.boundaryLines));
                r->endBeltPosition = v.GetBeltPosition(uint32_t(v.lastLine - v.boundaryLines));
            }
            r->rejectBank = rejectBank_;
            image_->AddRejectInfo(r);
            // Set only once a reject record exists; without one the image goes through
            // ReportLostOutput instead.
            image_->rejected = true;
            image_->containerReject = true;
            AddObjectReason(marks);
            if (verbose_)
                TraceFormat("ObjectAnalyser(%d): rejecting container on bank %d.", id_,
                            rejectBank_);
        }
        // The neighbouring products are requested even when this image got no reject record, since
        // those requests do not depend on it.
        if (owner_ && rejectPrevious_)
            owner_->RequestRejectPrevious(rejectBank_, operatorIndex_, operatorId_,
                                          GetOperatorName());
        if (owner_ && rejectNext_)
            owner_->RequestRejectNext(rejectBank_, operatorIndex_, operatorId_, GetOperatorName());
        return;
    }
    auto position = [&](int32_t line) {
        uint32_t n = uint32_t(line);
        if (uint32_t(v.boundaryLines) <= n && n <= uint32_t(v.lastLine - v.boundaryLines))
            return v.GetBeltPosition(n);
        return -1;
    };
    int32_t rejects = 0;
    for (DecoratedObjectInfo* d : objects_) {
        const ObjectInfo* o = d->GetObjectInfo();
        // Picks the group by the verdict itself and not by IsUsed, so useGoodObjects_ has no
        // influence on which objects are rejected.
        if ((d->selected != 0) != flag || !o) continue;
        RejectInfo* r = pools->GetRejectInfo();
        if (!r) {
            OutOfMemory("ERROR: ObjectAnalyser: Out of memory! (RejectInfos). Possible loss of "
                        "rejects!");
            ReportLostOutput();
            // The other objects still get their rejects; losing one must not lose them all.
            continue;
        }
        r->xStart = v.pixelOffset + o->left;
        r->xEnd = v.pixelOffset + o->right;
        r->startBeltPosition = position(o->top);
        r->endBeltPosition = position(o->bottom);
        r->rejectBank = rejectBank_;
        r->greyMax = o->greyMax;
        r->meanGrey = o->GetMeanGrey();
        r->size = int32_t(o->size);
        image_->AddRejectInfo(r);
        ++rejects;
        if (verbose_)
            TraceFormat("ObjectAnalyser(%d): rejecting object (%d,%d,%d,%d) on bank %d.", id_,
                        o->left, o->top, o->bottom, o->right, rejectBank_);
    }
    // The image counts as rejected once at least one record was added, and it gets one reason in
    // total, not one per object.
    if (rejects > 0) {
        image_->rejected = true;
        AddObjectReason(marks);
    }
}
