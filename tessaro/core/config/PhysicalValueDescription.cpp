#include "tessaro/core/config/PhysicalValueDescription.h"

#include <cfloat>

#include "Base/Trace.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "MetaData/Module.h"
#include "tessaro/core/config/GraphIfc.h"
#include "tessaro/core/records/PhysicalValueLimits.h"

namespace {

const wchar_t* const kEU = L"EUWeight";
const wchar_t* const kMovingAverage = L"MovingAvgWeight";
const wchar_t* const kWeightCalculation = L"WeightCalculation";

bool IsWeightType(int32_t type, int32_t first, int32_t last) {
    return type >= first && type <= last;
}

// Limits are written with every digit, so that a written limit reads back unchanged.
void WriteLimit(IniFile& file, const std::wstring& section, const wchar_t* key, double value) {
    file.WriteFormat(section, key, L"%.20g", value);
}

std::wstring FirstListed(IniFile& file, const wchar_t* list) {
    const wchar_t* name = file.GetKeyName(list, 0);
    return name ? name : L"";
}

}  // namespace

PhysicalValueDescription::PhysicalValueDescription(IniFile* nodeFile,
                                                   const std::wstring& sectionName,
                                                   ImageProcessorIfc* owner)
    : nodeFile_(nodeFile), section_(sectionName), owner_(owner) {
    if (owner_) laneFilePath_ = owner_->GetLaneFilePath();
    if (!laneFilePath_.empty())
        laneFile_ = GetIniManager()->OpenFileW(laneFilePath_.c_str(), nullptr);
    ReadSettings();
}

PhysicalValueDescription::~PhysicalValueDescription() {
    if (laneFile_) GetIniManager()->ReleaseFileW(laneFilePath_.c_str(), nullptr);
}

void PhysicalValueDescription::ReadSettings() {
    if (!nodeFile_) return;
    IniFile& f = *nodeFile_;
    const std::wstring& s = section_;
    Name = f.ReadString(s, L"Name", L"");
    Unit = f.ReadString(s, L"Unit", L"");
    DecimalPlaces = f.ReadInt(s, L"DecimalPlaces", 0);
    Type = f.ReadInt(s, L"Type", 0);
    SetupPage = f.ReadInt(s, L"SetupPage", kNoSetupPage);
    ShowOnXRaysImage = f.ReadBool(s, L"ShowOnXRaysImage", false);
    Show2ndValueOnMainPage = f.ReadBool(s, L"Show2ndValueOnMainPage", false);
    Show2ndValueOnXRaysImage = f.ReadBool(s, L"Show2ndValueOnXRaysImage", false);
    Display2ndValue = f.ReadInt(s, L"Display2ndValue", 0);

    PrintResult = f.ReadInt(s, L"PrintResult", 0);
    if (PrintResult != 0) {
        PrintPriority = f.ReadInt(s, L"PrintPriority", 0);
        PrintName = f.ReadBool(s, L"PrintName", false);
        PrintUnit = f.ReadBool(s, L"PrintUnit", false);
        PrintDecimalPlaces = f.ReadInt(s, L"PrintDecimalPlaces", 0);
        PrintFontSize = f.ReadInt(s, L"PrintFontSize", 20);
        MarqueeTextSize = f.ReadInt(s, L"MarqueeTextSize", 0);
        MarqueeTextStyle = f.ReadInt(s, L"MarqueeTextStyle", 0);
        MarqueeTextColor = f.ReadInt(s, L"MarqueeTextColor", 0);
        PrintOnInkjetPrinter = false;
    } else {
        PrintPriority = -1;
        PrintName = PrintUnit = false;
        PrintDecimalPlaces = PrintFontSize = 0;
        MarqueeTextSize = MarqueeTextStyle = MarqueeTextColor = 0;
        PrintOnInkjetPrinter = f.ReadBool(s, L"PrintOnInkjetPrinter", false);
    }

    UniqueID = f.ReadInt(s, L"UniqueID", -1);
    if (UniqueID == -1 && owner_) {
        UniqueID = owner_->NewPhysicalValueID();
        if (UniqueID != -1) {
            f.WriteInt(s, L"UniqueID", UniqueID);
            f.WriteFile(false, nullptr);
        }
    }
}

bool PhysicalValueDescription::WriteSettings() {
    if (!nodeFile_) return false;
    IniFile& f = *nodeFile_;
    const std::wstring& s = section_;
    f.WriteString(s, L"Name", Name, true);
    if (SetupPage != 8)  // the weight's unit follows [WeightResult] Unit
        f.WriteString(s, L"Unit", Unit, true);
    f.WriteInt(s, L"DecimalPlaces", DecimalPlaces);
    f.WriteInt(s, L"Type", Type);
    f.WriteInt(s, L"SetupPage", SetupPage);
    f.WriteBool(s, L"ShowOnXRaysImage", ShowOnXRaysImage);
    f.WriteBool(s, L"Show2ndValueOnMainPage", Show2ndValueOnMainPage);
    f.WriteBool(s, L"Show2ndValueOnXRaysImage", Show2ndValueOnXRaysImage);
    f.WriteInt(s, L"Display2ndValue", Display2ndValue);
    return f.WriteFile(false, nullptr);
}

void PhysicalValueDescription::EnsureSetCondition() {
    if (!nodeFile_ || nodeFile_->GetKeyCount(L"SetCondition") > 0) return;
    Module node(L"ObjectAnalyser", nodeFile_->GetPath().c_str(), false);
    node.AddRepeatableSection(L"SetCondition", L"SetCondition", nullptr);
}

void PhysicalValueDescription::EnsureObjectCondition() {
    if (!nodeFile_ || nodeFile_->GetKeyCount(L"ObjectCondition") > 0) return;
    Module node(L"ObjectAnalyser", nodeFile_->GetPath().c_str(), false);
    node.AddRepeatableSection(L"ObjectCondition", L"ObjectCondition", nullptr);
}

bool PhysicalValueDescription::ObjectWeightsFlag() const {
    // The weight nodes keep their choice (0 object weights, 1 container weight) here.
    return nodeFile_->ReadInt(kWeightCalculation, L"ContainerWeightType", 1) == 0;
}

bool PhysicalValueDescription::LimitsFitType(int32_t first, int32_t last) const {
    if (IsWeightType(Type, first, last)) return true;
    ReportInconsistentType();
    return false;
}

void PhysicalValueDescription::ReportInconsistentType() const {
    TraceFormat("WARNING: Physical Value '%S': Inconsistent Setup Page Type!", Name.c_str());
    if (EventSinkFn sink = EventSink)
        sink(EVENT_INCONSISTENT_SETUP_PAGE_TYPE, EVENT_FLAGS_RAISE, nullptr, nullptr, nullptr, 0,
             nullptr, Name.c_str());
}

void PhysicalValueDescription::ReadLimits(PhysicalValueLimits& l) {
    l.SetupPage = SetupPage;
    l.objectWeights = false;
    if (!nodeFile_) return;
    IniFile& f = *nodeFile_;
    const std::wstring& own = section_;
    const int32_t page = SetupPage;

    std::wstring objectSection, setSection;
    if ((page >= 0 && page <= 4) || page == 10) {
        EnsureObjectCondition();
        EnsureSetCondition();
        objectSection = FirstListed(f, L"ObjectCondition");
        setSection = FirstListed(f, L"SetCondition");
    }
    // Lower and upper limit of a weight page; untouched for a type that does not fit.
    auto weightLimits = [&](double* lower, double* upper) {
        double lo = 0.0, hi = 0.0;
        if (IsWeightType(Type, 0, 2)) {
            lo = f.ReadDouble(setSection, L"MinAllObjectsSumWeight", 0.0);
            hi = f.ReadDouble(setSection, L"MaxAllObjectsSumWeight", 0.0);
            l.objectWeights = ObjectWeightsFlag();
        } else if (IsWeightType(Type, 3, 5)) {
            lo = f.ReadDouble(objectSection, L"MinWeight", 0.0);
            hi = f.ReadDouble(objectSection, L"MaxWeight", 0.0);
        } else {
            ReportInconsistentType();
            return;
        }
        if (lower) *lower = lo;
        if (upper) *upper = hi;
    };
    auto weightOffset = [&]() { return f.ReadDouble(kWeightCalculation, L"WeightOffset", 0.0); };

    switch (page) {
    case 0:
        l.Value(1) = f.ReadDouble(kEU, L"NominalWeight", 0.0);
        l.Value(2) = f.ReadDouble(kEU, L"TargetWeight", 0.0);
        l.Value(3) = f.ReadDouble(kEU, L"HighRejectWeight", 0.0);
        l.Value(4) = f.ReadDouble(kEU, L"TU1RejectWeight", 0.0);
        l.Value(5) = f.ReadDouble(kEU, L"TU2RejectWeight", 0.0);
        l.Value(6) = f.ReadDouble(kEU, L"TareWeight", 0.0);
        l.Value(7) = weightOffset();
        l.Value(8) = f.ReadDouble(kEU, L"ZoneOfIndecision", 0.0);
        l.Int(9, 0) = f.ReadInt(kEU, L"BatchSize", 0);
        l.Byte(9, 4) = f.ReadBool(kEU, L"AutoMeanCorrection", false) ? 1 : 0;
        l.Byte(9, 5) = f.ReadBool(kEU, L"RejectHighWeights", false) ? 1 : 0;
        if (IsWeightType(Type, 0, 2)) l.objectWeights = ObjectWeightsFlag();
        break;
    case 1:
        l.Value(1) = f.ReadDouble(own, L"NominalWeight", 0.0);
        weightLimits(&l.Value(2), nullptr);
        l.Value(3) = f.ReadDouble(own, L"TareWeight", 0.0);
        l.Value(4) = weightOffset();
        break;
    case 2:
        weightLimits(&l.Value(3), &l.Value(1));
        l.Value(2) = f.ReadDouble(own, L"NominalWeight", 0.0);
        l.Value(4) = f.ReadDouble(own, L"TareWeight", 0.0);
        l.Value(5) = weightOffset();
        break;
    case 3:
        weightLimits(&l.Value(5), &l.Value(1));
        l.Value(2) = f.ReadDouble(own, L"UpperAcceptWeight", 0.0);
        l.Value(3) = f.ReadDouble(own, L"NominalWeight", 0.0);
        l.Value(4) = f.ReadDouble(own, L"LowerAcceptWeight", 0.0);
        l.Value(6) = f.ReadDouble(own, L"TareWeight", 0.0);
        l.Value(7) = weightOffset();
        l.Byte(8, 0) = f.ReadBool(own, L"AutoMeanCorrection", false) ? 1 : 0;
        break;
    case 4:
        if (LimitsFitType(6, 8)) {
            l.Int(1, 0) = static_cast<int32_t>(f.ReadUInt(setSection, L"MaxAllObjectsCount", 0));
            l.Int(1, 1) = static_cast<int32_t>(f.ReadUInt(setSection, L"MinAllObjectsCount", 0));
        }
        break;
    case 5:
    case 11:
        l.Value(1) = f.ReadDouble(L"Tessaro", L"MinCL", 0.0);
        l.Value(2) = f.ReadDouble(L"Tessaro", L"MaxCL", 100.0);
        l.Value(3) = laneFile_ ? laneFile_->ReadDouble(L"GVCLSettings", L"CLOffset", 0.0) : 0.0;
        l.Value(4) = laneFile_ ? laneFile_->ReadDouble(L"GVCLSettings", L"CLSlope", 1.0) : 1.0;
        l.Int(5, 0) = f.ReadInt(L"Tessaro", L"CalibrationBody", 2);
        break;
    case 6:
    case 7:
        l.Value(1) = 0.0;
        l.Value(2) = 100.0;
        break;
    case 8:
        l.Value(1) = 0.0;
        l.Value(2) = f.ReadInt(L"WeightResult", L"Unit", 0) != 0 ? 200.0 : 100.0;
        break;
    case 10:
        weightLimits(&l.Value(5), &l.Value(1));
        l.Value(2) = f.ReadDouble(kMovingAverage, L"UpperAverageOffset", 0.0);
        l.Value(3) = f.ReadDouble(kMovingAverage, L"NominalWeight", 0.0);
        l.Value(4) = f.ReadDouble(kMovingAverage, L"LowerAverageOffset", 0.0);
        l.Value(6) = f.ReadDouble(kMovingAverage, L"TareWeight", 0.0);
        l.Value(7) = weightOffset();
        l.Value(8) = f.ReadDouble(kMovingAverage, L"InitialMovingAvg", 0.0);
        l.Byte(9, 0) = f.ReadBool(kMovingAverage, L"UseInitialMovingAvg", false) ? 1 : 0;
        l.Int(9, 1) = f.ReadInt(kMovingAverage, L"NumAvgPacks", 5);
        l.Byte(10, 0) = f.ReadBool(kMovingAverage, L"UseUpperAvgOffset", true) ? 1 : 0;
        break;
    default: break;
    }
}

bool PhysicalValueDescription::WriteLimits(const PhysicalValueLimits& l) {
    if (!nodeFile_) return false;
    IniFile& f = *nodeFile_;
    const std::wstring& own = section_;

    // Lower and upper limit into the condition section that the type chooses.
    auto writeWeightLimits = [&](double lower, double upper) {
        if (IsWeightType(Type, 0, 2)) {
            EnsureSetCondition();
            const std::wstring set = FirstListed(f, L"SetCondition");
            WriteLimit(f, set, L"MinAllObjectsSumWeight", lower);
            WriteLimit(f, set, L"MaxAllObjectsSumWeight", upper);
        } else if (IsWeightType(Type, 3, 5)) {
            EnsureObjectCondition();
            const std::wstring object = FirstListed(f, L"ObjectCondition");
            WriteLimit(f, object, L"MinWeight", lower);
            WriteLimit(f, object, L"MaxWeight", upper);
        } else {
            ReportInconsistentType();
        }
    };
    auto writeWeightOffset = [&](double v) {
        f.WriteDouble(kWeightCalculation, L"WeightOffset", v);
    };

    switch (SetupPage) {
    case 0: {
        f.WriteDouble(kEU, L"NominalWeight", l.Value(1));
        f.WriteDouble(kEU, L"TargetWeight", l.Value(2));
        f.WriteDouble(kEU, L"HighRejectWeight", l.Value(3));
        f.WriteDouble(kEU, L"TU1RejectWeight", l.Value(4));
        f.WriteDouble(kEU, L"TU2RejectWeight", l.Value(5));
        f.WriteDouble(kEU, L"TareWeight", l.Value(6));
        f.WriteDouble(kEU, L"ZoneOfIndecision", l.Value(8));
        f.WriteInt(kEU, L"BatchSize", l.Int(9, 0));
        f.WriteInt(kEU, L"AutoMeanCorrection", l.Byte(9, 4));
        f.WriteInt(kEU, L"RejectHighWeights", l.Byte(9, 5));
        writeWeightOffset(l.Value(7));
        // The EU zones decide; the set condition must not reject on its own.
        EnsureSetCondition();
        const std::wstring set = FirstListed(f, L"SetCondition");
        WriteLimit(f, set, L"MinAllObjectsSumWeight", 0.0);
        WriteLimit(f, set, L"MaxAllObjectsSumWeight", DBL_MAX);
        break;
    }
    case 1:
        writeWeightLimits(l.Value(2), DBL_MAX);
        f.WriteDouble(own, L"NominalWeight", l.Value(1));
        f.WriteDouble(own, L"TareWeight", l.Value(3));
        writeWeightOffset(l.Value(4));
        break;
    case 2:
        writeWeightLimits(l.Value(3), l.Value(1));
        f.WriteDouble(own, L"NominalWeight", l.Value(2));
        f.WriteDouble(own, L"TareWeight", l.Value(4));
        writeWeightOffset(l.Value(5));
        break;
    case 3:
        writeWeightLimits(l.Value(5), l.Value(1));
        f.WriteDouble(own, L"LowerAcceptWeight", l.Value(4));
        f.WriteDouble(own, L"UpperAcceptWeight", l.Value(2));
        f.WriteDouble(own, L"NominalWeight", l.Value(3));
        f.WriteDouble(own, L"TareWeight", l.Value(6));
        writeWeightOffset(l.Value(7));
        f.WriteInt(own, L"AutoMeanCorrection", l.Byte(8, 0));
        break;
    case 10:
        writeWeightLimits(l.Value(5), l.Value(1));
        f.WriteDouble(kMovingAverage, L"UpperAverageOffset", l.Value(2));
        f.WriteDouble(kMovingAverage, L"NominalWeight", l.Value(3));
        f.WriteDouble(kMovingAverage, L"LowerAverageOffset", l.Value(4));
        f.WriteDouble(kMovingAverage, L"TareWeight", l.Value(6));
        f.WriteInt(kMovingAverage, L"NumAvgPacks", l.Int(9, 1));
        f.WriteInt(kMovingAverage, L"UseUpperAvgOffset", l.Byte(10, 0));
        writeWeightOffset(l.Value(7));
        f.WriteInt(kMovingAverage, L"UseInitialMovingAvg", l.Byte(9, 0));
        f.WriteDouble(kMovingAverage, L"InitialMovingAvg", l.Value(8));
        break;
    case 4:
        if (LimitsFitType(6, 8)) {
            EnsureSetCondition();
            const std::wstring set = FirstListed(f, L"SetCondition");
            f.WriteUInt(set, L"MinAllObjectsCount", static_cast<uint32_t>(l.Int(1, 1)));
            f.WriteUInt(set, L"MaxAllObjectsCount", static_cast<uint32_t>(l.Int(1, 0)));
        }
        break;
    case 5:
    case 11:
        f.WriteDouble(L"Tessaro", L"MinCL", l.Value(1));
        f.WriteDouble(L"Tessaro", L"MaxCL", l.Value(2));
        f.WriteInt(L"Tessaro", L"CalibrationBody", l.Int(5, 0));
        // A value file that could not be saved is a failed write, whatever the lane file does.
        if (!f.WriteFile(false, nullptr)) return false;
        if (!laneFile_) return false;
        laneFile_->WriteDouble(L"GVCLSettings", L"CLOffset", l.Value(3));
        laneFile_->WriteDouble(L"GVCLSettings", L"CLSlope", l.Value(4));
        return laneFile_->WriteFile(true, nullptr);
    default: break;
    }
    return f.WriteFile(true, nullptr);
}

void PhysicalValueDescription::FixPage(int32_t page, int32_t type,
                                       plat::CheckedFormat<char, int32_t> warning) {
    if (SetupPage != kNoSetupPage && SetupPage != page) TraceFormat(warning, SetupPage);
    SetupPage = page;
    Type = type;
}

CLDescription::CLDescription(IniFile* nodeFile, const std::wstring& sectionName,
                             ImageProcessorIfc* owner)
    : PhysicalValueDescription(nodeFile, sectionName, owner) {
    FixPage(5, 9, "WARNING: CLDescription: Wrong SetupPageType %d!");
    if (Name.empty()) Name = L"CL";
    if (Unit.empty()) Unit = L"%";
}

CLWeightDescription::CLWeightDescription(IniFile* nodeFile, const std::wstring& sectionName,
                                         ImageProcessorIfc* owner)
    : PhysicalValueDescription(nodeFile, sectionName, owner) {
    FixPage(8, 12, "WARNING: CLWeightDescription: Wrong SetupPageType %d!");
    if (Name.empty()) Name = L"Weight";
    const bool pounds = nodeFile_ && nodeFile_->ReadInt(L"WeightResult", L"Unit", 0) != 0;
    Unit = pounds ? L"lbs" : L"kg";
}

FatDescription::FatDescription(IniFile* nodeFile, const std::wstring& sectionName,
                               ImageProcessorIfc* owner)
    : PhysicalValueDescription(nodeFile, sectionName, owner) {
    FixPage(11, 13, "WARNING: FatDescription: Wrong SetupPageType %d!");
    if (Name.empty()) Name = L"Fat";
    if (Unit.empty()) Unit = L"%";
}

WaterContentDescription::WaterContentDescription(IniFile* nodeFile, const std::wstring& sectionName,
                                                 ImageProcessorIfc* owner)
    : PhysicalValueDescription(nodeFile, sectionName, owner) {
    FixPage(7, 11, "WARNING: WaterContentDescription: Wrong SetupPageType %d!");
    if (Name.empty()) Name = L"Water Content";
    if (Unit.empty()) Unit = L"%";
}

ProteinDescription::ProteinDescription(IniFile* nodeFile, const std::wstring& sectionName,
                                       ImageProcessorIfc* owner)
    : PhysicalValueDescription(nodeFile, sectionName, owner) {
    FixPage(6, 10, "WARNING: ProteinDescription: Wrong SetupPageType %d!");
    if (Name.empty()) Name = L"Protein Content";
    if (Unit.empty()) Unit = L"%";
}
