/*
 * Turns each object image into a chemical lean, derives fat, protein and water from it, attaches
 * the results to the image record and rejects the product when the CL lies outside its limits or
 * could not be measured. ReadSettings fills request_ and published_, which Process then uses for
 * each image. A calibration runs from OnStartAutoLearn through learning images and one
 * OnAutoLearnValue per body to OnAcceptAutoLearn or OnCancelAutoLearn. lock_ guards the samples
 * and state of that calibration. The CL values log is shared by all nodes of the process and has
 * its own mutex.
 */
#include "tessaro/nodes/analysis/ChemicalLean.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <new>
#include <system_error>

#include "Base/EventCodes.h"
#include "Base/Trace.h"
#include "IOBMachine/machine/IOBTavo.h"
#include "IOBMachine/machine/shared/Machine.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "platform/file/File.h"
#include "platform/text/Text.h"
#include "platform/time/Time.h"
#include "tessaro/core/config/PhysicalValueDescription.h"
#include "tessaro/core/records/DisplayInfo.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/records/InfoContainer.h"
#include "tessaro/core/records/PhysicalValueLimits.h"
#include "tessaro/core/records/RejectInfo.h"
#include "tessaro/core/records/ResultInfo.h"
#include "tessaro/core/records/TessaroResourceServer.h"
#include "tessaro/nodes/filters/LeastSquares.h"
#include "tessaro/pipe/ImageProcessor.h"
#include "tessaro/pipe/PipeHost.h"

namespace {

// The process's CL values log: one file for all lanes while the quality test runs.
struct ValuesLog {
    // Guards file and counter, since nodes of several lanes write to the same log.
    std::mutex lock;
    FILE* file = nullptr;
    // Raised before it goes into a file name, so the first quality image after a start or reset
    // carries number 0.
    int32_t counter = -1;
};
ValuesLog& Values() {
    static ValuesLog log;
    return log;
}

// The caller must hold log.lock; taking it again here would deadlock, as std::mutex is not
// recursive. The null file pointer left behind tells LogValue to open the file again.
void CloseValuesLogLocked(ValuesLog& log) {
    if (!log.file) return;
    std::fprintf(log.file, "---------------------------------------------------\n");
    std::fclose(log.file);
    log.file = nullptr;
}

// The CL as the log shows it: CL + 0.5 cut to tenths.
double Shown(double cl) { return std::floor((cl + 0.5) * 10.0) / 10.0; }

// An offset moved by a correction, in whole tenths cut toward zero. The allowance keeps a
// sum that is a whole number of tenths but lies a rounding error below it from losing one.
double AddInTenths(double offset, double correction) {
    // Works in tenths so that the cut is a plain truncation: 1.2 moved by 0.34 gives 15.4 tenths
    // and so 1.5, and -0.25 in all gives -0.2. A sum of 2.9999999999 tenths is lifted past 3 and
    // gives 0.3 instead of 0.2. copysign points the allowance away from zero, so negative sums
    // behave alike.
    const double tenths = offset * 10.0 + correction * 10.0;
    return std::trunc(tenths + std::copysign(1e-9, tenths)) / 10.0;
}

// The order must match the Value enum, which indexes this table, kLabels and published_ alike.
const wchar_t* const kSections[] = {L"ChemicalLeanResult", L"FatResult", L"WeightResult",
                                    L"WaterResult", L"ProteinResult"};
const char* const kLabels[] = {"CL", "Fat", "Weight", "Water", "Protein"};

}  // namespace

ChemicalLean::ChemicalLean(const std::wstring& iniPath, ImageProcessor* owner, PipeCoreIfc* core)
    : CLNode(1, 0, iniPath, owner, core) {
    // -1 marks a report field without a value, while a slope of 1 is neutral. OnStartAutoLearn
    // sets the same values again for each reported calibration.
    report_.lowTarget = report_.lowAverage = report_.lowUnused = -1.0;
    report_.highTarget = report_.highAverage = report_.highUnused = -1.0;
    report_.correctionOffset = report_.offsetInUse = -1.0;
    report_.slope = report_.slopeInUse = 1.0;
}

// Any node that goes away closes the shared log. Another lane still in a quality test opens it
// again in append mode with its next image, so no earlier lines are lost.
ChemicalLean::~ChemicalLean() {
    ValuesLog& log = Values();
    std::lock_guard<std::mutex> hold(log.lock);
    CloseValuesLogLocked(log);
}

TessaroNode* ChemicalLean::Create(const std::wstring& iniPath, ImageProcessor* owner,
                                  PipeCoreIfc* core, const NodePorts&) {
    return new ChemicalLean(iniPath, owner, core);
}

bool ChemicalLean::HasOutputType(int, const std::type_info&) { return false; }

// Null without an owner, which Process treats like a missing image.
ImageInfo* ChemicalLean::CurrentImage() { return owner_ ? owner_->GetCurrentInfo() : nullptr; }

void ChemicalLean::CloseValuesLog() {
    ValuesLog& log = Values();
    std::lock_guard<std::mutex> hold(log.lock);
    CloseValuesLogLocked(log);
}

void ChemicalLean::ResetQualityImageCounter() {
    ValuesLog& log = Values();
    std::lock_guard<std::mutex> hold(log.lock);
    log.counter = -1;
}

std::vector<double> ChemicalLean::GetPassSamples() {
    std::lock_guard<std::mutex> hold(lock_);
    return samples_;
}

void ChemicalLean::OutOfMemory(const char* text) {
    TraceText(text);
    RaiseEvent(EVENT_OUT_OF_MEMORY);
}

// ---- settings ---------------------------------------------------------------------------

void ChemicalLean::ReadSettings() {
    ReadSharedSettings();
    // Without CLSettings.ini the calibration targets and the quality folder keep their present
    // values, at first the defaults from the header.
    if (clSettings_) {
        intLoCalibBody_ = clSettings_->ReadDouble(L"CLSettings", L"IntLoCalibBody", 30.0);
        intHiCalibBody_ = clSettings_->ReadDouble(L"CLSettings", L"IntHiCalibBody", 85.0);
        qualityFolder_ =
                clSettings_->ReadString(L"CLSettings", L"QualityTestFolder", kQualityFolderDefault);
    }
    if (!iniFile_) return;
    ReadCorrections();
    ReadLogFormat();
    // A folder that was only just made holds no old logs, so the clean-up is skipped then.
    // PrepareLogFolder has to come first because the clean-up reads request_.LogFolder.
    if (PrepareLogFolder()) DeleteOldResultsLogs();
    verbose_ = iniFile_->ReadInt(L"Tessaro", L"Verbose", 0) != 0;
    rejectBank_ = iniFile_->ReadInt(L"Tessaro", L"RejectBank", 0);
    maxCL_ = iniFile_->ReadDouble(L"Tessaro", L"MaxCL", 100.0);
    minCL_ = iniFile_->ReadDouble(L"Tessaro", L"MinCL", 1.0);
    request_.Unit = iniFile_->ReadInt(L"WeightResult", L"Unit", 0);
    ReadDescriptions();
}

// Older node files keep the corrections as TR parameters and in other sections; they are
// converted once and the file is saved in the new form.
void ChemicalLean::ReadCorrections() {
    IniFile& f = *iniFile_;
    const wchar_t* p = L"CLParameters";
    // This one key decides for the whole CL group: if it is missing, the file counts as old and
    // all three corrections are computed from the TR values. With every TR at its default of 0 the
    // result is 0, 1 and 0, which leaves a CL unchanged.
    if (f.GetKeyIndex(p, L"CLQuadraticCorrection") < 0) {
        const double tr1 = f.ReadDouble(L"AdvancedParameters", L"TR1", 0.0);
        const double tr2 = f.ReadDouble(L"AdvancedParameters", L"TR2", 0.0);
        const double tr3 = f.ReadDouble(L"MajorParameters", L"TR3", 0.0);
        const double tr4 = f.ReadDouble(L"AdvancedParameters", L"TR4", 0.0);
        // TR1 (x + TR3)^2 + (TR2 + 1)(x + TR3) + TR4, expanded.
        request_.CLQuadraticCorrection = tr1;
        // Example: TR1 0.01, TR2 0.1, TR3 2 and TR4 1 give a linear part of 1.14 and an offset of
        // 3.24. For x = 10 both the old form and the expanded one yield 15.64.
        request_.CLLinearCorrection = 2.0 * tr1 * tr3 + tr2 + 1.0;
        request_.CLOffsetCorrection = tr1 * tr3 * tr3 + tr3 * (tr2 + 1.0) + tr4;
        f.WriteDouble(p, L"CLQuadraticCorrection", request_.CLQuadraticCorrection);
        f.WriteDouble(p, L"CLLinearCorrection", request_.CLLinearCorrection);
        f.WriteDouble(p, L"CLOffsetCorrection", request_.CLOffsetCorrection);
        // Saved at once so that the next read finds the new key and takes the other branch.
        f.WriteFile();
    } else {
        request_.CLQuadraticCorrection = f.ReadDouble(p, L"CLQuadraticCorrection", 0.0);
        request_.CLLinearCorrection = f.ReadDouble(p, L"CLLinearCorrection", 1.0);
        request_.CLOffsetCorrection = f.ReadDouble(p, L"CLOffsetCorrection", 0.0);
    }
    // The weight group is converted independently of the CL group. It has no older quadratic
    // value, so that one starts at 0.
    if (f.GetKeyIndex(p, L"WeightSlopeAdj") < 0) {
        request_.WeightQuadraticAdj = 0.0;
        request_.WeightSlopeAdj = f.ReadDouble(L"MajorParameters", L"WeightSlopeAdj", 1.0);
        request_.WeightOffsetAdj = f.ReadDouble(L"MinorParameters", L"WeightOffsetAdj", 0.0);
        f.WriteDouble(p, L"WeightQuadraticAdj", request_.WeightQuadraticAdj);
        f.WriteDouble(p, L"WeightSlopeAdj", request_.WeightSlopeAdj);
        f.WriteDouble(p, L"WeightOffsetAdj", request_.WeightOffsetAdj);
        f.WriteFile();
    } else {
        request_.WeightQuadraticAdj = f.ReadDouble(p, L"WeightQuadraticAdj", 0.0);
        request_.WeightSlopeAdj = f.ReadDouble(p, L"WeightSlopeAdj", 1.0);
        request_.WeightOffsetAdj = f.ReadDouble(p, L"WeightOffsetAdj", 0.0);
    }
}

// The calculators' daily logs older than 200 days are deleted.
void ChemicalLean::DeleteOldResultsLogs() {
    const std::wstring folder = plat::Utf8ToWide(request_.LogFolder);
    namespace fs = std::filesystem;
    // Taken from the file clock because last_write_time is given in it; time points of another
    // clock could not be compared directly.
    const auto oldest = fs::file_time_type::clock::now() - std::chrono::hours(24 * 200);
    // The error code keeps the iterator from throwing; a folder that is missing or can't be read
    // simply ends the loop.
    std::error_code ec;
    static const std::string kSuffix = "_results_log.txt";
    for (fs::directory_iterator it(plat::NativePath(folder), ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // The length is tested first because the unsigned subtraction in compare would wrap for a
        // name shorter than the suffix.
        if (name.size() < kSuffix.size() ||
            name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0)
            continue;
        // Each entry has its own error code, so trouble with one file does not end the walk. A
        // file whose write time can't be read is kept.
        std::error_code e;
        if (it->is_directory(e) || e) continue;
        const auto written = it->last_write_time(e);
        if (!e && written < oldest) fs::remove(it->path(), e);
    }
}

void ChemicalLean::ReadDescriptions() {
    // Settings can be read again, so the descriptions and published_ are rebuilt together and no
    // entry keeps a pointer from the previous read.
    ClearValueDescriptions();
    for (int v = 0; v < ValueCount; ++v) {
        Published& p = published_[v];
        p = Published{};
        p.enabled = iniFile_->ReadInt(kSections[v], L"Enabled", 0) != 0;
        // Process computes protein even when it is not published, because water depends on it; the
        // slope and intercept then keep the values they already have.
        if (v == Protein && p.enabled) {
            proteinSlope_ = iniFile_->ReadDouble(kSections[v], L"ProteinSlope", -0.1842);
            proteinIntercept_ = iniFile_->ReadDouble(kSections[v], L"ProteinYIntercept", 21.327);
        }
        if (!p.enabled) continue;
        PhysicalValueDescription* d = nullptr;
        switch (v) {
        case CL: d = new (std::nothrow) CLDescription(iniFile_, kSections[v], owner_); break;
        case Fat: d = new (std::nothrow) FatDescription(iniFile_, kSections[v], owner_); break;
        case Weight:
            d = new (std::nothrow) CLWeightDescription(iniFile_, kSections[v], owner_);
            break;
        case Water:
            d = new (std::nothrow) WaterContentDescription(iniFile_, kSections[v], owner_);
            break;
        default: d = new (std::nothrow) ProteinDescription(iniFile_, kSections[v], owner_); break;
        }
        // The nothrow form of new returns null instead of throwing, so one failed description does
        // not stop the remaining values from being set up.
        if (!d) {
            TraceFormat("ERROR: ChemicalLean: Out of memory! (PhysicalValueDescription - %s).",
                        kLabels[v]);
            RaiseEvent(EVENT_OUT_OF_MEMORY);
            continue;
        }
        d->SetOperatorIndex(operatorIndex_);
        AddValueDescription(d);
        p.description = d;
        // AddResults works from these copies and does not need the description; CalibrationBody is
        // what uses the stored pointer.
        p.uniqueId = d->GetUniqueID();
        p.name = d->Name;
        p.unit = d->Unit;
    }
}

// OnAcceptAutoLearn calls this while holding lock_, so it must not take that lock itself. Of the
// request, just the calibrated offset and slope are stored, in the lane file.
void ChemicalLean::WriteSettings() {
    if (laneFile_) {
        laneFile_->WriteDouble(L"GVCLSettings", L"CLOffset", request_.CLOffset);
        laneFile_->WriteDouble(L"GVCLSettings", L"CLSlope", request_.CLSlope);
    }
    if (iniFile_) iniFile_->WriteFile();
    if (laneFile_) laneFile_->WriteFile();
}

// ---- measurement ------------------------------------------------------------------------

void ChemicalLean::Process(bool learning) {
    // An input of another type becomes null here and is handled like a missing one.
    auto* view = dynamic_cast<ImageData*>(GetInput(0));
    ImageInfo* image = CurrentImage();
    if (!view || !image) {
        TraceFormat("ERROR: ChemicalLean(%d): no image; the image is not judged!", id_);
        ReportLostOutput();
        return;
    }
    const ImageData& in = *view;
    CLRequest& q = request_;
    FillRequest(*image, in);
    // First and last lines and columns are inclusive, hence the added 1: columns 10 to 19 are 10
    // columns.
    q.FirstLine = in.firstLine;
    q.ColumnCount = in.lastColumn - in.firstColumn + 1;
    q.LineCount = in.lastLine - in.firstLine + 1;

    bool measured = false;
    try {
        measured = MeasureCL(&q, &result_);
    } catch (...) {
        // After an exception result_ may be half filled, so nothing is logged, published or
        // learned from it. Outside learning, Judge is told that the image was not measured and
        // makes a reject of it.
        TraceText("ERROR: Unknown exception in CLCalculation !");
        RaiseEvent(EVENT_FAT_ANALYSIS_DLL_REPORTED_ERROR);
        // Not measured: the product must not pass uninspected.
        if (!learning) Judge(*image, *view, false);
        return;
    }
    // Both layers are needed for a CL; the calculation's -1 for a missing one is no
    // measurement either.
    measured = measured && q.LowLayer && q.HighLayer;
    if (result_.Message[0] && verbose_) TraceText(result_.Message);

    if (owner_ && owner_->IsQualityTest()) {
        LogValue(*image, learning);
    } else {
        // The first image after a quality test closes the log. Forgetting the previous value keeps
        // the next test from comparing its first image with one of this test.
        ValuesLog& log = Values();
        std::lock_guard<std::mutex> hold(log.lock);
        if (log.file) {
            CloseValuesLogLocked(log);
            previousLogged_ = -1.0;
        }
    }

    const double cl = result_.CL;
    double values[ValueCount];
    // The order matters: protein needs fat, and water needs both. With the default slope and
    // intercept a CL of 80 gives fat 20, protein 17.643 and water 62.357. A negative CL counts as
    // fat 0, so that fat cannot exceed 100.
    values[CL] = cl;
    values[Weight] = result_.Weight;
    values[Fat] = cl < 0.0 ? 0.0 : 100.0 - cl;
    values[Protein] = std::clamp(values[Fat] * proteinSlope_ + proteinIntercept_, 0.0, 100.0);
    values[Water] = std::max(0.0, 100.0 - (values[Protein] + values[Fat]));
    // The image record receives all five values; AddResults publishes just the enabled ones.
    image->chemicalLean = values[CL];
    image->weight = values[Weight];
    image->fat = values[Fat];
    image->water = values[Water];
    image->protein = values[Protein];
    AddResults(*image, values);

    // Learning images end here and are not judged, so calibration bodies cause no rejects. One
    // without a valid measurement adds no sample.
    if (learning) {
        if (measured) Learn(in);
        return;
    }
    Judge(*image, *view, measured);
}

void ChemicalLean::AddResults(ImageInfo& image, const double (&values)[ValueCount]) {
    // Without a core there is no pool, and each enabled value is then reported as out of memory.
    TessaroResourceServer* pools = core_ ? core_->GetResourceServer() : nullptr;
    for (int v = 0; v < ValueCount; ++v) {
        const Published& p = published_[v];
        if (!p.enabled) continue;
        ResultInfo* r = pools ? pools->GetResultInfo() : nullptr;
        if (!r) {
            OutOfMemory("ERROR: ChemicalLean: Out of memory! (ResultInfos).");
            continue;
        }
        r->value = values[v];
        r->valueId = p.uniqueId;
        r->name = p.name;
        r->unit = p.unit;
        // Every value except the weight itself carries the weight as its second value.
        if (v != Weight) r->secondValue = values[Weight];
        // Fat is 100 - CL, so its limits swap sides: CL limits of 70 and 95 become fat limits of 5
        // and 30.
        if (v == CL || v == Fat) {
            r->SetValue(0, v == CL ? minCL_ : 100.0 - maxCL_);
            r->SetSecondValue(0, v == CL ? maxCL_ : 100.0 - minCL_);
            r->pairCount = 1;
        }
        image.AddResultInfo(r);
    }
}

void ChemicalLean::Learn(const ImageData& view) {
    std::lock_guard<std::mutex> hold(lock_);
    // One less than the number of lines, which does no harm because lengths are just compared with
    // each other. The first learning image sets the reference, and it holds for both bodies, since
    // it is reset at the start of a calibration and not between passes. With a reference of 200,
    // lengths from 190 to 210 are accepted and 211 is ignored.
    const int32_t length = view.lastLine - view.firstLine;
    if (learnLength_ < 0) {
        learnLength_ = length;
        if (verbose_) TraceFormat("ChemicalLean: Autolearn image len: %d", length);
    } else if (std::abs(length - learnLength_) > 10) {
        if (verbose_) TraceFormat("ChemicalLean: image ignored (due to image length %d)", length);
        return;
    }
    samples_.push_back(result_.CL);
    if (verbose_) {
        const std::wstring lane =
                laneFile_ ? laneFile_->ReadString(L"Lane", L"Name", L"") : std::wstring();
        TraceFormat("ChemicalLean: %S: Autolearn Cl-Phantom Value: %f", lane.c_str(), result_.CL);
    }
}

void ChemicalLean::Judge(ImageInfo& image, ImageData& view, bool measured) {
    // The node's own limits hold unless the image carries a customer code; the first such
    // container replaces both, and later ones are not looked at.
    double low = minCL_, high = maxCL_;
    for (const InfoContainer* c : image.GetInfoContainers()) {
        if (c->kind != InfoContainer::KindCustomerCode) continue;
        low = c->payload.customerCode.minChemicalLean;
        high = c->payload.customerCode.maxChemicalLean;
        if (c->payload.customerCode.boneInProduct == 1) image.noReject = true;
        break;
    }
    const Published& w = published_[Weight];
    // The enabled test matters: a value without a description has the id -1, which would match a
    // cleared request.
    const bool checkWeight = w.enabled && owner_ && owner_->GetCheckRequest() == w.uniqueId;
    // The limits are inclusive, so with 70 and 95 a CL of 70 passes. A CL of exactly 0 is not
    // treated as outside.
    const double cl = result_.CL;
    // Written so that a CL that is not a number lies outside.
    const bool outside = !(cl >= low && cl <= high) && cl != 0.0;
    if (!measured) ReportLostOutput();
    // From here on the product is rejected, for one of three reasons: no measurement, a CL outside
    // the limits, or a requested weight check.
    if (measured && !outside && !checkWeight) return;

    TessaroResourceServer* pools = core_ ? core_->GetResourceServer() : nullptr;
    RejectInfo* r = pools ? pools->GetRejectInfo() : nullptr;
    // Without a record the image's reject flags stay unset, so the loss is reported through
    // ReportLostOutput. The display mark and the weight check below are still handled.
    if (!r) {
        OutOfMemory("ERROR: ChemicalLean: Out of memory! (RejectInfos). Possible loss of reject!");
        ReportLostOutput();
    } else {
        // Region columns count from the image's own edge, and pixelOffset moves them to detector
        // positions: offset 512 with columns 10 to 200 gives 522 to 712.
        r->xStart = view.pixelOffset + view.firstColumn;
        r->xEnd = view.pixelOffset + view.lastColumn;
        // -1 stays in place when the image is too short to give a belt position.
        r->startBeltPosition = r->endBeltPosition = -1;
        if (view.lastLine >= view.boundaryLines) {
            r->startBeltPosition =
                    view.GetBeltPosition(uint32_t(view.firstLine + view.boundaryLines));
            r->endBeltPosition = view.GetBeltPosition(uint32_t(view.lastLine - view.boundaryLines));
        }
        r->rejectBank = rejectBank_;
        image.AddRejectInfo(r);
        image.rejected = true;
        image.containerReject = true;
        if (verbose_)
            TraceFormat("ChemicalLean(%d): rejecting container on bank %d.", id_, rejectBank_);
    }
    DisplayInfo* mark = pools ? pools->GetDisplayInfo() : nullptr;
    if (!mark) {
        OutOfMemory("ERROR: ChemicalLean: Out of memory! (DisplayInfos).");
    } else {
        // The mark is drawn in the image itself, so unlike the reject it takes no pixelOffset.
        mark->left = view.firstColumn;
        mark->top = view.firstLine;
        mark->right = view.lastColumn;
        mark->bottom = view.lastLine;
        mark->operatorIndex = operatorIndex_;
        mark->operatorId = operatorId_;
        mark->text = GetOperatorName();
        view.AddDisplayInfo(mark);
    }
    if (checkWeight) {
        // Exactly one product per request leaves the line for the hand check.
        image.testImage = true;
        image.manualWeightCheck = true;
        // -1 clears the request, so the next image no longer matches it. owner_ can't be null
        // here, since checkWeight already requires it.
        owner_->SetCheckRequest(-1);
    }
}

// ---- CL values log ----------------------------------------------------------------------

void ChemicalLean::LogValue(ImageInfo& image, bool learning) {
    ValuesLog& log = Values();
    // Held for the whole method, so that lines from different lanes don't mix and each image
    // number is used once.
    std::lock_guard<std::mutex> hold(log.lock);
    SYSTEMTIME now;
    GV::LocalTime(now);
    char date[32], time[32];
    std::snprintf(date, sizeof date, "%02u/%02u/%02u", unsigned{now.wMonth}, unsigned{now.wDay},
                  unsigned(now.wYear % 100));
    std::snprintf(time, sizeof time, "%02u:%02u:%02u", unsigned{now.wHour}, unsigned{now.wMinute},
                  unsigned{now.wSecond});
    // Opened on the first image of a test, in append mode so that earlier entries remain. If
    // opening fails, just this log entry is dropped and the next image tries again.
    if (!log.file) {
        log.file = plat::OpenFile(plat::JoinPath(qualityFolder_, L"CL-Values.csv"), "a");
        if (!log.file) {
            TraceText("ERROR: Could not open csv-File for logging CL values!");
            return;
        }
        std::fprintf(log.file, "%s %s;Start of CL-operator\n", date, time);
        previousLogged_ = -1.0;
    }
    const double cl = result_.CL;
    // Example: 84.97 is shown as 85.4. A following 85.95 is shown as 86.4, a step of 1.0, and its
    // image is saved; 85.85 is shown as 86.3 and is not. The first image after opening has nothing
    // to compare with and is not saved.
    const double shown = Shown(cl);
    ImageData* view0 = image.GetImage(0);
    std::string saved;
    // Tenths apart by at least 1.0, with room for the rounding of the two tenths.
    if (previousLogged_ >= 0.0 && std::fabs(Shown(previousLogged_) - shown) >= 1.0 - 1e-9 &&
        view0) {
        ++log.counter;
        std::string d = date, t = time;
        // Windows allows neither slashes nor colons in file names, so 13:05:09 becomes 13.05.09.
        std::replace(d.begin(), d.end(), '/', '_');
        std::replace(t.begin(), t.end(), ':', '.');
        const std::wstring name = L"GVQualityTestImage" + plat::Utf8ToWide(d) + L"-" +
                                  plat::Utf8ToWide(t) + L"-" + std::to_wstring(log.counter) +
                                  L".kqf";
        const std::wstring path = plat::JoinPath(qualityFolder_, name);
        view0->Save(path.c_str(), L"NORVO Product Inspection", L"GV-Quality-Test", L"", L"");
        // The log is written with narrow strings, so the path goes into it as UTF-8.
        saved = plat::WideToUtf8(path);
    }
    if (learning) {
        // Learning lines end after the marker and carry no image path, input signal or pixel
        // offset.
        std::fprintf(log.file, "%s %s;%.1f;AutoLearn\n", date, time, shown);
    } else {
        // Stays 0 when there is no machine or no board. In the lines below the path field is left
        // empty if no image was saved, so the signal and offset keep their columns.
        int input8 = 0;
        if (Machine* machine = GetMachine())
            if (IOBTavo* board = machine->GetIOBTavo()) input8 = board->GetInputSignal8();
        const unsigned offset = view0 ? unsigned(view0->pixelOffset) : 0u;
        if (!saved.empty())
            std::fprintf(log.file, "%s %s;%.1f;%s;%d;%u\n", date, time, shown, saved.c_str(),
                         input8, offset);
        else
            std::fprintf(log.file, "%s %s;%.1f;;%d;%u\n", date, time, shown, input8, offset);
    }
    // Hands each line to the system at once, so that it survives if the program ends abnormally.
    std::fflush(log.file);
    // Keeps the unrounded CL of every logged image, learning ones included. The step is thus
    // measured from one image to the next, and a slow drift saves no image.
    previousLogged_ = cl;
}

// ---- calibration ------------------------------------------------------------------------

void ChemicalLean::OnStartAutoLearn(int32_t mode, void* context) {
    if (mode != kCalibrationMode) return;
    std::lock_guard<std::mutex> hold(lock_);
    // Stays set in the request for every measurement until the calibration is accepted or
    // cancelled.
    request_.CalibMode = 1;
    samples_.clear();
    firstDone_ = secondDone_ = false;
    learnLength_ = -1;
    // The cast is not checked, so the context must be a CLValidationResultSet or null. With null
    // the calibration runs without a report and its result is applied.
    set_ = static_cast<CLValidationResultSet*>(context);
    if (!set_) return;
    // Starts from an empty report, so that a run with one body does not show figures of an earlier
    // run for the other.
    report_ = CLValidationResult{};
    report_.lowTarget = report_.lowAverage = report_.lowUnused = -1.0;
    report_.highTarget = report_.highAverage = report_.highUnused = -1.0;
    report_.correctionOffset = report_.offsetInUse = -1.0;
    report_.slope = report_.slopeInUse = 1.0;
    std::wstring lane = laneFile_ ? laneFile_->ReadString(L"Lane", L"Name", L"") : L"";
    // Cut before the copy so that the name fits the fixed field of 256 with room for its end.
    if (lane.size() > 254) lane.resize(254);
    plat::WideToField(lane, report_.laneName, 256);
}

void ChemicalLean::OnAutoLearnValue(double body) {
    std::lock_guard<std::mutex> hold(lock_);
    // The body value is just a selector: exactly 30.0 means the low body, anything else the high
    // one. The target itself comes from the settings and may differ from 30.
    const double target = body == 30.0 ? intLoCalibBody_ : intHiCalibBody_;
    const size_t n = samples_.size();
    // A pass without samples changes nothing and does not count as the first or second pass.
    if (n == 0) return;
    double sum = 0.0;
    for (double s : samples_) sum += s;
    const double mean = sum / double(n);
    double squares = 0.0;
    for (double s : samples_) squares += (s - mean) * (s - mean);
    // Divides by n, not n - 1: samples of 84 and 86 give mean 85 and deviation 1.
    const double deviation = std::sqrt(squares / double(n));
    // Passes are stored in order of arrival, not by body. The fit in OnAcceptAutoLearn pairs the
    // first with the low target and the second with the high one, so the low body must be run
    // first.
    if (!firstDone_) {
        firstSamples_ = samples_;
        // What has to be added to reach the target: target 85 with mean 84.2 gives 0.8.
        firstOffset_ = target - mean;
        firstDone_ = true;
    } else if (secondDone_) {
        TraceText("Warning: ChemicalLean: Max. 2 auto learn passes supported!");
    } else {
        secondSamples_ = samples_;
        secondOffset_ = target - mean;
        secondDone_ = true;
    }
    if (set_) {
        if (body == 30.0) {
            report_.lowTarget = target;
            report_.lowAverage = mean;
            report_.lowUnused = deviation;
        } else {
            report_.highTarget = target;
            report_.highAverage = mean;
            report_.highUnused = deviation;
        }
    }
    if (verbose_)
        TraceFormat("ChemicalLean: TargetValue: %f Measured Avg: %f, Passes: %d", target, mean,
                    int(n));
    // Emptied so that the samples of the next body don't mix with these.
    samples_.clear();
}

// The CL description is asked first, the fat one if CL is not published. A result of -1 rules out
// the two-body fit, which needs a 3.
int32_t ChemicalLean::CalibrationBody() {
    PhysicalValueDescription* d = published_[CL].description;
    if (!d) d = published_[Fat].description;
    if (!d) return -1;
    PhysicalValueLimits limits;
    d->ReadLimits(limits);
    return limits.Int(5, 0);
}

// Chooses by completed passes. Two passes with a body setting of 3 fit slope and offset; two with
// another setting reset the slope to 1 and shift the offset by the mean correction; a single pass
// shifts the offset and keeps the slope. Without a completed pass the calibration stays as it was.
void ChemicalLean::OnAcceptAutoLearn(int32_t mode) {
    if (mode != kCalibrationMode) return;
    std::lock_guard<std::mutex> hold(lock_);
    // A validation only reports what a calibration would change.
    const bool apply = !set_ || set_->kind == CLValidationResultSet::KindCalibration;
    CLRequest& q = request_;
    bool report = false;
    if (firstDone_ && secondDone_ && CalibrationBody() == 3) {
        // target = a * measured + b over the samples of both bodies.
        std::vector<double> storage;
        // Each sample takes three numbers in a row: the measured CL, a 1 for the constant term,
        // and the target.
        storage.reserve(3 * (firstSamples_.size() + secondSamples_.size()));
        for (double s : firstSamples_) storage.insert(storage.end(), {s, 1.0, intLoCalibBody_});
        for (double s : secondSamples_) storage.insert(storage.end(), {s, 1.0, intHiCalibBody_});
        // The row pointers are collected after storage is full, because growing the vector could
        // move its contents and leave them dangling.
        std::vector<double*> rows;
        for (size_t i = 0; i < storage.size(); i += 3) rows.push_back(&storage[i]);
        double ab[2] = {0.0, 0.0};
        // A slope of -1 marks a failed fit: if the solver reports an error, it stays and leads to
        // the default values below.
        double slope = -1.0, offset = 0.0;
        if (SolveLeastSquares(int32_t(rows.size()), 2, rows.data(), ab) == 0) {
            // The measured CLs already carry the old calibration.
            slope = ab[0] * q.CLSlope;
            // The new line is put on top of the old one. With old slope 1.1 and offset 2, a fit of
            // a = 1.05 and b = -1 gives slope 1.155 and offset 1.1. Storing a and b alone would
            // lose the old calibration.
            offset = ab[1] + ab[0] * q.CLOffset;
        }
        if (apply) {
            // A usable calibration must rise with the measured value, so zero, negative and
            // not-a-number slopes are all refused.
            if (slope > 0.0) {
                q.CLSlope = slope;
                q.CLOffset = offset;
            } else {
                RaiseEvent(EVENT_CL_CALIBRATION_INVALID);
                TraceText(
                        "ERROR: GVCalibration returned invalid results. Applying default values.");
                // Two targets of 0 make the fitted line flat, so its slope of 0 ends up here by
                // itself.
                if (intHiCalibBody_ == 0.0 && intLoCalibBody_ == 0.0)
                    TraceText("ERROR: GVCalibration returned invalid results because "
                              "IntLoCalibBody and IntHiCalibBody are set to MIN (0). Message can "
                              "be ignored while performing factory calibration.");
                q.CLOffset = 0.0;
                q.CLSlope = 1.0;
            }
            if (verbose_)
                TraceFormat("ChemicalLean: New CLSlope: %.2f  New NewCLOffset: %.2f", slope,
                            offset);
            // Also stores the defaults after a failed fit, which replaces the previous calibration
            // in the lane file.
            WriteSettings();
        }
        // The first two fields hold what the fit found, the other two what the request uses now.
        // After a validation the latter are still the old values.
        report_.correctionOffset = offset;
        report_.slope = slope;
        report_.offsetInUse = q.CLOffset;
        report_.slopeInUse = q.CLSlope;
        report = true;
    } else if (firstDone_ && secondDone_) {
        // Example: offsets of 0.8 and 0.4 give a correction of 0.6, which takes a CLOffset of 1.2
        // to 1.8.
        const double correction = (firstOffset_ + secondOffset_) / 2.0;
        if (apply) {
            q.CLSlope = 1.0;
            q.CLOffset = AddInTenths(q.CLOffset, correction);
            if (verbose_)
                TraceFormat("ChemicalLean: CLOffset Correction LoHiPhantom: %.2f (first offset: "
                            "%.2f second offset: %.2f)",
                            correction, firstOffset_, secondOffset_);
            WriteSettings();
        }
        report_.slope = 1.0;
        report_.correctionOffset = correction;
        report = true;
    } else if (firstDone_) {
        // One body can't determine a slope, so just the offset moves and CLSlope keeps its value.
        if (apply) {
            q.CLOffset = AddInTenths(q.CLOffset, firstOffset_);
            if (verbose_)
                TraceFormat("ChemicalLean: CLOffset Correction only 1 phantom: %f", firstOffset_);
            WriteSettings();
        }
        report_.correctionOffset = firstOffset_;
        report = true;
    }
    // A report is added if at least one pass was completed and the start supplied a result set.
    if (report && set_) set_->Add(report_);
    q.CalibMode = 0;
    firstSamples_.clear();
    secondSamples_.clear();
    // The set came from the caller of OnStartAutoLearn; dropping the pointer keeps later passes
    // from touching it.
    set_ = nullptr;
}

void ChemicalLean::OnCancelAutoLearn(int32_t mode) {
    if (mode != kCalibrationMode) return;
    std::lock_guard<std::mutex> hold(lock_);
    // Slope and offset need no restoring, since they change on acceptance and not before. Samples
    // and pass flags are left as they are, because the next start resets them.
    request_.CalibMode = 0;
    set_ = nullptr;
}
