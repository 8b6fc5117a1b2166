/*
 * Both nodes hand their input on as a copied image, and the second also estimates a mass from
 * layer 0 through a logarithmic table. While learning, Process keeps references to up to ten
 * inputs and adds up their masses. OnAcceptAutoLearn then scales the table so that the average
 * sample weighs 100, and measures the kept samples again with table entries raised or lowered.
 * OnStartAutoLearn has to open a new run, because it drops the old samples and undoes the scaling.
 * A trial file that cannot be written costs a warning and does not stop the learning.
 */
#include "tessaro/nodes/filters/ExperimentalNodes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Base/Trace.h"
#include "IniManager/IniFile.h"
#include "platform/file/File.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/nodes/filters/RectangleRuns.h"

namespace {

constexpr size_t kTableSize = 65536;
constexpr int32_t kMaxSamples = 10;

// The number as a text stream writes it by default: six significant digits.
void AppendNumber(std::string& text, double v, const char* after) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%g%s", v, after);
    text += buffer;
}

// Entry 0 is left out because no pixel uses it: Mass skips the value 65535 that would lead there.
// The reserve of twelve characters per entry, 786432 in all, spares the string repeated growth.
std::string TableText(const std::vector<double>& table, const char* after) {
    std::string text;
    text.reserve(kTableSize * 12);
    for (size_t i = 1; i < kTableSize; ++i) AppendNumber(text, table[i], after);
    return text;
}

}  // namespace

// ---- Experimental02 ----

Experimental02::Experimental02(const std::wstring& iniPath, ImageProcessor* owner,
                               PipeCoreIfc* core)
    : ImageFilter(1, 1, iniPath, owner, core) {}

void Experimental02::Process(bool) {
    ImageData* in = static_cast<ImageData*>(GetInput(0));
    if (!in) return;
    // No clearing is asked for, since the copy below replaces the picture anyway.
    ImageData* out =
            TakeOutputImage(*in, false, true, "ERROR: Experimental02: Out of memory! (Images).");
    if (!out) return;
    // The input passes on as a copy: no successor reads a pool image's old pixels.
    out->CopyData(*in);
    SetOutput(0, out);
    AddSetupImage(out, *in, L"Experimental02 Output",
                  "ERROR: Experimental02: Out of memory! Disabling SetupImages.");
}

// ---- Experimental01 ----

Experimental01::Experimental01(const std::wstring& iniPath, ImageProcessor* owner,
                               PipeCoreIfc* core, const std::wstring& trialFolder)
    : ImageFilter(1, 1, iniPath, owner, core), trialFolder_(trialFolder), base_(kTableSize),
      raised_(kTableSize), lowered_(kTableSize) {
    // With this room reserved, adding a sample never allocates, so the reference Process takes
    // just before it cannot be lost to a failed allocation.
    samples_.reserve(kMaxSamples);
    masses_.reserve(kMaxSamples);
    BuildTables();
    WriteTrialFile(L"mtable_org.txt", TableText(base_, " "));
}

Experimental01::~Experimental01() { ReleaseSamples(); }

// Entry i holds -ln(i / 65535), falling from about 11.09 at 1 to 0 at 65535. Entry 0 is set by
// hand because the logarithm of 0 is not finite.
void Experimental01::BuildTables() {
    base_[0] = 0.0;
    for (size_t i = 1; i < kTableSize; ++i)
        base_[i] = 0.0 - std::log(double(i) / 65535.0);  // +0 at 65535
    raised_ = base_;
    lowered_ = base_;
}

void Experimental01::ReleaseSamples() {
    for (ImageData* image : samples_) image->Release();
    samples_.clear();
}

std::wstring Experimental01::TrialPath(const wchar_t* name) const {
    return plat::JoinPath(trialFolder_, name);
}

bool Experimental01::WriteTrialFile(const wchar_t* name, const std::string& text) const {
    const std::wstring path = TrialPath(name);
    FILE* f = plat::CreateFileAnew(path);
    bool ok = f && std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // The close comes first in the condition so that it runs even after a failed write. Its result
    // counts too, since buffered text may reach the disk only then.
    if (f) ok = std::fclose(f) == 0 && ok;
    if (!ok) TraceFormat(L"WARNING: Experimental01: Cannot write %ls!", path.c_str());
    return ok;
}

void Experimental01::ReadSettings() {
    plat::CriticalSectionLock lock(settingsLock_);
    ImageFilter::ReadSettings();
    if (!iniFile_) return;
    k50_ = iniFile_->ReadDouble(L"KFilter", L"kValue50Percent", 0.0);
    k0_ = iniFile_->ReadDouble(L"KFilter", L"kValue0Percent", 0.0);
    k100_ = iniFile_->ReadDouble(L"KFilter", L"kValue100Percent", 0.0);
    ApplySensitivity(50.0);
}

// Two straight lines meet at 50 %. With 1, 2 and 4 as the values for 0, 50 and 100 %, s = 75 gives
// 4 - 2 / 50 * 25 = 3.
void Experimental01::ApplySensitivity(double s) {
    k_ = s <= 50.0 ? k0_ + (k50_ - k0_) / 50.0 * s : k100_ - (k100_ - k50_) / 50.0 * (100.0 - s);
    if (verbose_) TraceFormat("kValue Threshold Window: %f <= x <= %f, kValue=%f", k50_, k100_, k_);
}

// Darker pixels weigh more: a value of 32768 reads entry 32767 and adds about 0.693, while 0 reads
// the last entry and adds nothing only because that entry is 0.
double Experimental01::Mass(const ImageData& image, const std::vector<double>& table) {
    Rect r;
    const uint16_t* p = image.GetLayer(0);
    if (!p || !GetRegionRect(image, r)) return 0.0;
    const size_t w = image.GetWidth();
    double sum = 0.0;
    for (int32_t y = r.y0; y <= r.y1; ++y)
        for (int32_t x = r.x0; x <= r.x1; ++x) {
            const uint16_t v = p[y * w + x];
            if (v < 65535) sum += table[65535 - v];
        }
    return sum;
}

void Experimental01::Process(bool learning) {
    ImageData* in = static_cast<ImageData*>(GetInput(0));
    if (!in) return;
    // Two layers are required even though the mass itself is taken from layer 0 alone.
    if (in->GetLayers() != 2) {
        TraceText("ERROR: Experimental01: Input image is not dual energy. High layer can not be "
                  "processed! Please switch mode.");
        ReportLostOutput();
        return;
    }
    ImageData* out =
            TakeOutputImage(*in, false, true, "ERROR: Experimental01: Out of memory! (Images).");
    if (!out) return;
    // The input passes on as a copy: no successor reads a pool image's old pixels.
    out->CopyData(*in);
    SetOutput(0, out);
    AddSetupImage(out, *in, L"Experimental01 Output",
                  "ERROR: Experimental01: Out of memory! Disabling SetupImages.");
    const double mass = Mass(*in, base_);
    lastMass_ = mass;
    // Pixels of value 0 do not count towards the range. The range still widens after the tenth
    // sample, when no further image is kept.
    if (learning) {
        Rect r;
        if (GetRegionRect(*in, r)) {
            const uint16_t* p = in->GetLayer(0);
            const size_t w = in->GetWidth();
            for (int32_t y = r.y0; y <= r.y1; ++y)
                for (int32_t x = r.x0; x <= r.x1; ++x)
                    if (const int32_t v = p[y * w + x]) {
                        seenMin_ = std::min(seenMin_, v);
                        seenMax_ = std::max(seenMax_, v);
                    }
        }
        if (samples_.size() < size_t(kMaxSamples)) {
            // The sample is measured again in OnAcceptAutoLearn, long after this call, so it needs
            // a reference of its own.
            in->AddRef();
            samples_.push_back(in);
            massSum_ += mass;
            masses_.push_back(mass);
            const bool empty = seenMin_ > seenMax_;
            TraceFormat("histogram: min = %d, max = %d", empty ? 0 : int(seenMin_),
                        empty ? 0 : int(seenMax_));
        }
    }
    TraceFormat("mSum = %f", mass);
}

void Experimental01::OnStartAutoLearn(int32_t, void*) {
    massSum_ = 0.0;
    ReleaseSamples();
    masses_.clear();
    // An accepted run has multiplied base_ by its scale; without a rebuild the next scale would be
    // applied on top of it.
    BuildTables();
}

void Experimental01::OnCancelAutoLearn(int32_t) { massSum_ = 0.0; }

void Experimental01::OnAcceptAutoLearn(int32_t) {
    const size_t n = samples_.size();
    // One sample gives no spread, so at least two are needed before the tables change.
    if (n < 2) {
        massSum_ = 0.0;
        return;
    }
    const double mave = massSum_ / double(n);
    // From here on GetMassSum returns the average of the samples and no longer their sum.
    massSum_ = mave;
    if (!(mave != 0.0) || !std::isfinite(100.0 / mave)) {
        // A scale of 100 / 0 would leave the tables without a finite entry.
        TraceText("ERROR: Experimental01: Average sample mass is 0! Tables not changed.");
        ReleaseSamples();
        return;
    }
    // Masses of 40 and 60 average 50, so the scale is 2 and the average sample then weighs 100.
    // The sigma below, 10 in this case, stays in the units before scaling.
    scale_ = 100.0 / mave;
    std::string text;
    double squares = 0.0;
    for (double m : masses_) {
        AppendNumber(text, m, " ");
        squares += (m - mave) * (m - mave);
    }
    WriteTrialFile(L"estimatedmasses.txt", text);
    const double sigma = std::sqrt(squares / double(n));
    for (size_t i = 1; i < kTableSize; ++i) base_[i] *= scale_;
    WriteTrialFile(L"mtable.txt", TableText(base_, ", "));
    raised_ = base_;
    lowered_ = base_;
    TraceFormat("End of initial run. mave = %f, sigma = %f", mave, sigma);

    const std::wstring resultPath = TrialPath(L"result.txt");
    FILE* result = plat::CreateFileAnew(resultPath);
    if (!result) TraceFormat(L"WARNING: Experimental01: Cannot write %ls!", resultPath.c_str());
    const bool empty = seenMin_ > seenMax_;
    const int32_t lo = empty ? 0 : seenMin_, hi = empty ? 0 : seenMax_;
    // The range is swept in about a thousand levels: 1000 to 61000 gives a step of 60 and 1001
    // levels. A range under 2000 is swept value by value.
    const int32_t d = std::max((hi - lo) / 1000, 1);
    constexpr int32_t last = int32_t(kTableSize) - 1;
    // A level is a pixel value; the entries it changes are those its pixels add, 65535 - L
    // and the d - 1 after it in value (before it in the table), up to the next level's.
    for (int32_t L = lo; L <= hi; L += d) {
        TraceFormat("Iteration started: %d", int(L));
        const int32_t at = last - L;
        raised_[size_t(at)] = 1.2 * base_[size_t(at)];
        lowered_[size_t(at)] = 0.8 * base_[size_t(at)];
        // The entries between two levels run in a straight line from the changed entry to the next
        // level's. With d = 4 and at = 100, entry 99 gets three quarters of entry 100 plus one
        // quarter of entry 96. Near the table's start 0 serves as the far end.
        for (std::vector<double>* table : {&raised_, &lowered_}) {
            std::vector<double>& t = *table;
            const double from = t[size_t(at)];
            const double to = at - d >= 1 ? t[size_t(at - d)] : 0.0;
            for (int32_t i = 1; i < d && at - i >= 1; ++i)
                t[size_t(at - i)] = from + (to - from) * double(i) / double(d);
        }
        for (size_t s = 0; s < n; ++s) {
            TraceFormat("Running on sample %d", int(s));
            const double lowered = Mass(*samples_[s], lowered_);
            const double plain = Mass(*samples_[s], base_);
            const double raised = Mass(*samples_[s], raised_);
            // Each line holds level, sample, then the masses from the lowered, the plain and the
            // raised table. Without a file the sweep still runs to its end.
            if (result)
                std::fprintf(result, "%d;%d;%f;%f;%f\n", int(L), int(s), lowered, plain, raised);
        }
        for (int32_t i = 0; i < d && at - i >= 0; ++i)
            lowered_[size_t(at - i)] = base_[size_t(at - i)];
    }
    ReleaseSamples();
    TraceText("Finished!");
    if (result && std::fclose(result) != 0)
        TraceFormat(L"WARNING: Experimental01: Cannot write %ls!", resultPath.c_str());
}
