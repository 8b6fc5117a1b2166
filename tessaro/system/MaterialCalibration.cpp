#include "tessaro/system/MaterialCalibration.h"

#include <cmath>
#include <cstdio>
#include <new>
#include <thread>

#include "Base/EventCodes.h"
#include "Base/Trace.h"
#include "IOBMachine/machine/MachineConfig.h"
#include "platform/file/File.h"
#include "platform/text/Text.h"
#include "tessaro/nodes/filters/LeastSquares.h"

namespace {

constexpr uint16_t kWedgeValue = 5000;
constexpr uint16_t kDarkValue = 1500;
constexpr int32_t kPassEndDarkLines = 15;
constexpr int32_t kMinWedgeLines = 100;
constexpr double kMaxStepNoise = 1500.0;
constexpr int32_t kAcrylSteps = 14;
constexpr int32_t kPsuSteps = 15;
constexpr double kFull = 65535.0;

// Fits y = c + l·x + q·x² to the points and writes "c;l;q;"; false (and the identity) when
// the system is singular.
bool WriteFit(FILE* f, const std::vector<double>& x, const std::vector<double>& y) {
    std::vector<double> storage(x.size() * 4);
    std::vector<double*> rows(x.size());
    for (size_t i = 0; i < x.size(); ++i) {
        double* r = &storage[i * 4];
        r[0] = x[i] * x[i];
        r[1] = x[i];
        r[2] = 1.0;
        r[3] = y[i];
        rows[i] = r;
    }
    double q[3] = {};
    if (SolveLeastSquares(static_cast<int32_t>(x.size()), 3, rows.data(), q) != 0) {
        std::fputs("0;1;0;", f);
        return false;
    }
    std::fprintf(f, "%.8lf;%.8lf;%.8lf;", q[2], q[1], q[0]);
    return true;
}

}  // namespace

MaterialCalibration::MaterialCalibration(const std::wstring& folder) : folder_(folder) {
    Machine* machine = GetMachine();
    if (!machine) return;
    config_ = machine->GetMachineConfig();
    if (!config_) return;
    energies_ = config_->IsDualEnergy() ? 2 : 1;
    pixels_ = config_->GetPixelCount() / energies_;
    try {
        const size_t n = static_cast<size_t>(pixels_);
        passLow_.resize(n);
        accLow_.resize(n);
        passDarkLow_.resize(n);
        accDarkLow_.resize(n);
        if (energies_ == 2) {
            passHigh_.resize(n);
            accHigh_.resize(n);
            passDarkHigh_.resize(n);
            accDarkHigh_.resize(n);
        }
    } catch (const std::bad_alloc&) {
        TraceText("ERROR: MaterialCalibration: Out of memory!");
        RaiseEvent(EVENT_OUT_OF_MEMORY);
        return;
    }
    previous_ = machine->SetLineCallback(&MaterialCalibration::OnLineData,
                                         reinterpret_cast<uint64_t>(this));
    previousKnown_.store(true, std::memory_order_release);
    hooked_ = true;
}

MaterialCalibration::~MaterialCalibration() { Unhook(); }

void MaterialCalibration::Unhook() {
    if (!hooked_) return;
    hooked_ = false;
    if (Machine* machine = GetMachine())
        machine->SetLineCallback(previous_.callback, previous_.user);
}

void MaterialCalibration::OnLineData(uint64_t context, uint16_t* low, uint16_t* high,
                                     uint32_t lines, uint32_t* positions, uint32_t inputBits,
                                     uint32_t* lineFlags, const wchar_t* name, const char* text) {
    auto* self = reinterpret_cast<MaterialCalibration*>(context);
    // The line thread may call the new hook before the exchange has told us the callback
    // behind it; the block must still reach that one.
    while (!self->previousKnown_.load(std::memory_order_acquire)) std::this_thread::yield();
    const size_t width = static_cast<size_t>(self->pixels_);
    if (low && (high || self->energies_ == 1))
        for (uint32_t i = 0; i < lines; ++i)
            self->AddLine(low + i * width, self->energies_ == 2 ? high + i * width : nullptr);
    if (self->previous_.callback)
        self->previous_.callback(self->previous_.user, low, high, lines, positions, inputBits,
                                 lineFlags, name, text);
}

void MaterialCalibration::AddLine(const uint16_t* low, const uint16_t* high) {
    // One loop per energy count: the line's hot loop carries no test of the other energy.
    const bool wedgeLine = high ? AddPixels<true>(low, high) : AddPixels<false>(low, nullptr);
    if (wedgeLine) {
        wedgeSeen_ = true;
        darkLines_ = 0;
        ++wedgeLines_;
    } else {
        ++darkLines_;
    }
    if (wedgeSeen_ && darkLines_ >= kPassEndDarkLines) EndPass();
}

template <bool kHigh>
bool MaterialCalibration::AddPixels(const uint16_t* low, const uint16_t* high) {
    bool wedgeLine = false;
    StepDetector* passLow = passLow_.data();
    StepDetector* passHigh = passHigh_.data();
    RunningStatistic* darkLow = passDarkLow_.data();
    RunningStatistic* darkHigh = passDarkHigh_.data();
    const int32_t pixels = pixels_;
    for (int32_t j = 0; j < pixels; ++j) {
        const uint16_t v = low[j];
        if (v >= kWedgeValue) {
            wedgeLine = true;
            const bool edge = passLow[j].AddSample(v);
            if constexpr (kHigh) passHigh[j].AddSampleFollowing(high[j], edge);
        } else if (v < kDarkValue) {
            darkLow[j].Add(v);
            if constexpr (kHigh) darkHigh[j].Add(high[j]);
        }
    }
    return wedgeLine;
}

void MaterialCalibration::ResetPass() {
    for (StepDetector& d : passLow_) d.Reset();
    for (StepDetector& d : passHigh_) d.Reset();
    for (RunningStatistic& s : passDarkLow_) s.Reset();
    for (RunningStatistic& s : passDarkHigh_) s.Reset();
}

void MaterialCalibration::EndPass() {
    wedgeSeen_ = false;
    for (StepDetector& d : passLow_) d.Finish();
    for (StepDetector& d : passHigh_) d.Finish();
    if (wedgeLines_ < kMinWedgeLines) {
        wedgeLines_ = 0;
        ResetPass();
        return;
    }
    wedgeLines_ = 0;
    const int wedge = IdentifyWedge();
    if (wedge == 0) {
        TraceText("WARNING: Calibration wedge could not be identified.");
        ResetPass();
        return;
    }
    if (wedge == 1) {
        TraceText("NOTE: Acryl calibration wedge detected.");
        expectedSteps_ = kAcrylSteps;
    } else {
        TraceText("NOTE: PSU calibration wedge detected.");
        expectedSteps_ = kPsuSteps;
    }
    FilterPass();
    if (wedge == 2) {
        // The PSU wedge's marker steps carry no material information.
        for (std::vector<StepDetector>* set : {&passLow_, &passHigh_})
            for (StepDetector& d : *set)
                if (IsComplete(d))
                    for (size_t step : {14, 9, 5, 0}) d.EraseStep(step);
        expectedSteps_ -= 4;
    }
    bool merged = false;
    for (size_t j = 0; j < passLow_.size(); ++j)
        if (!passLow_[j].GetSteps().empty() && MergePass(j)) merged = true;
    ResetPass();
    if (merged) ++passes_;
}

int MaterialCalibration::IdentifyWedge() const {
    int acryl = 0, psu = 0;
    for (const std::vector<StepDetector>* set : {&passLow_, &passHigh_})
        for (const StepDetector& d : *set) {
            const size_t n = d.GetSteps().size();
            acryl += n == size_t(kAcrylSteps);
            psu += n == size_t(kPsuSteps);
        }
    if (psu > acryl) {
        for (const StepDetector& d : passLow_)
            if (d.GetSteps().size() == size_t(kPsuSteps))
                return d.GetSteps()[0].Mean() > 64000.0 ? 2 : (acryl > psu ? 1 : 0);
    }
    return acryl > psu ? 1 : 0;
}

void MaterialCalibration::CheckNeighbours(std::vector<StepDetector>& detectors) {
    const int32_t n = static_cast<int32_t>(detectors.size());
    for (int32_t j = 0; j < n; ++j) {
        if (!IsComplete(detectors[size_t(j)])) continue;
        int l = 0;
        for (int32_t k = std::max(0, j - 3); k <= j; ++k) l += IsComplete(detectors[size_t(k)]);
        for (int32_t k = j; k <= std::min(n - 1, j + 3); ++k) l += IsComplete(detectors[size_t(k)]);
        if (l < 5) detectors[size_t(j)].Reset();
    }
}

void MaterialCalibration::FilterPass() {
    for (std::vector<StepDetector>* set : {&passLow_, &passHigh_})
        for (StepDetector& d : *set)
            if (!IsComplete(d)) d.Reset();
    CheckNeighbours(passLow_);
    CheckNeighbours(passHigh_);
    for (size_t j = 0; j < passLow_.size(); ++j) {
        double noise = 0.0;
        for (const RunningStatistic& s : passLow_[j].GetSteps())
            noise = std::max(noise, s.StdDev());
        if (noise < kMaxStepNoise) continue;
        passLow_[j].Reset();
        if (!passHigh_.empty()) passHigh_[j].Reset();
    }
}

bool MaterialCalibration::MergePass(size_t j) {
    if (!IsComplete(passLow_[j]) || (!passHigh_.empty() && !IsComplete(passHigh_[j]))) return false;
    const auto& acc = accLow_[j].GetSteps();
    const auto& pass = passLow_[j].GetSteps();
    const bool reverse = acc.size() >= 2 && pass.size() >= 2 &&
                         (acc[0].Mean() < acc[1].Mean()) != (pass[0].Mean() < pass[1].Mean());
    accLow_[j].Merge(passLow_[j], reverse);
    accDarkLow_[j].Merge(passDarkLow_[j]);
    if (!passHigh_.empty()) {
        accHigh_[j].Merge(passHigh_[j], reverse);
        accDarkHigh_[j].Merge(passDarkHigh_[j]);
    }
    return true;
}

std::string MaterialCalibration::FilePath(const char* prefix) const {
    std::wstring folder = folder_;
    if (!folder.empty() && folder.back() == L'\\') folder.pop_back();
    const char* orientation = config_ && config_->GetDetectorOrientation() ? "Reverse" : "Normal";
    return plat::FormatString("%S\\%s_%d_%s.txt", folder.c_str(), prefix, pixels_, orientation);
}

bool MaterialCalibration::WriteAdvancedMaterialFilterFile() {
    if (energies_ != 2) return false;
    const std::string path = FilePath("Logarithmic");
    FILE* f = plat::OpenFile(plat::Utf8ToWide(path), "w");
    if (!f) {
        // A missing file must not pass for a good calibration.
        TraceFormat("ERROR: WriteAdvancedMaterialFilterFile: Could not open file '%s'!",
                    path.c_str());
        return true;
    }
    bool failed = false;
    std::vector<double> x, y;
    for (int32_t j = 0; j < pixels_; ++j) {
        const StepDetector& lo = accLow_[size_t(j)];
        const StepDetector& hi = accHigh_[size_t(j)];
        if (!IsComplete(lo) || !IsComplete(hi)) {
            if ((!IsComplete(lo) && !config_->IsIgnoredPixel(2 * j)) ||
                (!IsComplete(hi) && !config_->IsIgnoredPixel(2 * j + 1)))
                failed = true;
            std::fputs("0;1;0;\n", f);
            continue;
        }
        x.clear();
        y.clear();
        for (size_t k = 0; k < lo.GetSteps().size(); ++k) {
            x.push_back(std::log(kFull - lo.GetSteps()[k].Mean()));
            y.push_back(std::log(kFull - hi.GetSteps()[k].Mean()));
        }
        x.push_back(std::log(kFull - passDarkLow_[size_t(j)].Mean()));
        y.push_back(std::log(kFull - passDarkHigh_[size_t(j)].Mean()));
        if (!WriteFit(f, x, y)) {
            TraceFormat(
                    "ERROR: WriteAdvancedMaterialFilterFile: No approximation for pixel %d (lo)!",
                    j);
            failed = true;
        }
        std::fputs("\n", f);
    }
    std::fclose(f);
    TraceFormat("NOTE: WriteAdvancedMaterialFilterFile: %s successfully written.", path.c_str());
    return failed;
}

bool MaterialCalibration::WriteAbsorbance2File() {
    const std::string path = FilePath("AFilter");
    FILE* f = plat::OpenFile(plat::Utf8ToWide(path), "w");
    if (!f) {
        TraceFormat("ERROR: WriteAbsorbance2File: Could not open file '%s'!", path.c_str());
        return true;
    }
    struct Energy {
        const std::vector<StepDetector>* steps;
        const std::vector<RunningStatistic>* dark;
        const char* name;
        int offset;  // of the pixel's index among the ignored pixels
        std::vector<double> avg;
        double dark_ = 0.0;
    };
    std::vector<Energy> energies = {{&accLow_, &accDarkLow_, "lo", 0, {}, 0.0}};
    if (energies_ == 2) energies.push_back({&accHigh_, &accDarkHigh_, "hi", 1, {}, 0.0});
    const size_t steps = expectedSteps_ > 0 ? size_t(expectedSteps_) : 0;
    for (Energy& e : energies) {
        // References over the complete pixels; the dark one is their plain mean.
        e.avg.assign(steps, 0.0);
        size_t n = 0;
        for (size_t j = 0; j < size_t(pixels_); ++j) {
            if (!IsComplete((*e.steps)[j])) continue;
            ++n;
            for (size_t k = 0; k < steps; ++k)
                e.avg[k] += kFull - (*e.steps)[j].GetSteps()[k].Mean();
            e.dark_ += kFull - (*e.dark)[j].Mean();
        }
        if (n == 0) continue;
        for (double& a : e.avg) a /= double(n);
        e.dark_ /= double(n);
    }
    bool failed = false;
    std::vector<double> x, y;
    for (int32_t j = 0; j < pixels_; ++j) {
        for (const Energy& e : energies) {
            const StepDetector& d = (*e.steps)[size_t(j)];
            if (!IsComplete(d)) {
                if (!config_->IsIgnoredPixel(2 * j + e.offset)) failed = true;
                std::fputs("0;1;0;", f);
                continue;
            }
            x.clear();
            y.clear();
            for (size_t k = 0; k < steps; ++k) {
                x.push_back(kFull - d.GetSteps()[k].Mean());
                y.push_back(e.avg[k]);
            }
            x.push_back(kFull - (*e.dark)[size_t(j)].Mean());
            y.push_back(e.dark_);
            if (!WriteFit(f, x, y)) {
                TraceFormat(plat::RuntimeFormat("ERROR: WriteAbsorbance2File: No approximation for "
                                                "pixel %d (%s)!"),
                            j, e.name);
                failed = true;
            }
        }
        std::fputs("\n", f);
    }
    std::fclose(f);
    TraceFormat("NOTE: WriteAbsorbance2File: %s successfully written.", path.c_str());
    return failed;
}

bool MaterialCalibration::Evaluate() {
    const bool logFailed = WriteAdvancedMaterialFilterFile();
    const bool absorbanceFailed = WriteAbsorbance2File();
    if (logFailed || absorbanceFailed) {
        TraceText("WARNING: MaterialCalibration failed!");
        RaiseEvent(EVENT_VJT_MATERIAL_CALIBRATION_FAILED);
    }
    return true;
}
